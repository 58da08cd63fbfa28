/*
 * Process entry: runs the Qt downloader and returns its exit code.
 */
#include "Entry.h"

int main(int argc, char **argv) {
  return mirel::RunDownloader(argc, argv);
}
