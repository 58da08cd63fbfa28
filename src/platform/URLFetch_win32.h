#pragma once
// What the two fetches on Windows (urlmon for whole files, WinHTTP for
// ranges) share: the request headers and the texts of the system's errors.

#include <windows.h>

#include <string>

namespace mirel {

// Sent with every request, so that proxies revalidate.
extern const wchar_t *const NoCacheHeaders;

// A text the API hands over as a pointer, which may be null.
std::string Utf8Of(const wchar_t *w);

// The system's text for an error code (Win32 or HRESULT), without the line
// break it ends with.
std::string SystemText(DWORD code);

} // namespace mirel
