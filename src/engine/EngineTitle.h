#pragma once

// What the transfer engine and its host both know: the engine's console
// titles and the key that ends it. The engine (transfer-engine/) writes these
// texts, the downloader's monitor (app/Monitor) reads them; both take them from
// here and from nowhere else. Header only, so the engine needs no library of
// the host's.

#include <string_view>

namespace mirel::engine_title {

// The status title, every display interval:
//   "<percent>% Up: <x.xx> MB @ <x.xx> kB/s Down: <x.xx> MB @ <x.xx> kB/s | <activity>"
// with MB = 2^20 bytes and kB = 1024 bytes; the activity is one of the three
// below, with the percentage to one decimal where it has one.
inline constexpr std::string_view PercentSign = "%";
inline constexpr std::string_view Up = " Up: ";
inline constexpr std::string_view Rate = " @ ";
inline constexpr std::string_view Down = " Down: ";
inline constexpr std::string_view Activity = " | ";
// The units after the amounts and the rates.
inline constexpr std::string_view Megabytes = " MB", KilobytesPerSecond = " kB/s";
// The activities with a percentage after them, and the one without.
inline constexpr std::string_view Leeching = "Leeching: ", Checking = "Checking: ";
inline constexpr std::string_view Seeding = "Seeding";

// The title the host gives the engine's console before the engine writes
// one: the prefix, a space and the metainfo's file name.
inline constexpr std::string_view Startup = "ZUL! Initializing";

// The title (and last console line) of an engine that stopped on an error and
// waits for a key; the host knows it by its start.
inline constexpr std::string_view FatalStart = "EXITED ON ERROR";
inline constexpr std::string_view Fatal = "EXITED ON ERROR; PRESS ANY KEY TO CLOSE WINDOW";
static_assert(Fatal.substr(0, FatalStart.size()) == FatalStart);

// The key the host types to end the engine.
inline constexpr std::string_view QuitKey = "q";

// With the server as a web seed, the console's last line says where the
// payload came from, in the title's MB:
//   "From peers: <x.xx> MB, from the server: <x.xx> MB"
// The engine writes its screen before its title, so the host that reads a
// complete title finds this line already on the screen.
inline constexpr std::string_view SourcesPeers = "From peers: ";
inline constexpr std::string_view SourcesServer = ", from the server: ";

} // namespace mirel::engine_title
