#pragma once

// Resource numbers shared by mirel.rc and the window code.

// The application icon, first in the file so that it is the program's icon.
#define IDI_MIREL_APP 1
// The window's background picture (JPEG).
#define IDR_MIREL_BACKGROUND 101
