#include "Entry.h"

#include <cstdlib>
#include <windows.h>

// A window program: no console of its own appears beside the window.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return mirel::RunDownloader(__argc, __wargv);
}
