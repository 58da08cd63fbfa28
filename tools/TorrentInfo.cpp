/*
 * Turns a parsed TTorrentFile into two reports, a one-line JSON object and an indented summary for
 * a terminal. Both run the text fields from the metainfo through byte-level filters: JsonString
 * keeps valid UTF-8 and escapes everything else so the JSON stays valid, and Printable escapes
 * control bytes so names cannot steer the terminal. Utf8Length is the validator both filters
 * share. CreationSeconds turns the stored creation date into Unix seconds for both reports, with 0
 * meaning absent.
 */
#include "TorrentInfo.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace mirel {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  // Reads bytes as unsigned so the comparisons with 0x80 and above work where char is signed.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80)
    return 1;
  std::size_t n;
  // The lead ranges leave out 0x80..0xC1 and 0xF5..0xFF, which cannot start a valid sequence; the
  // E0, ED, F0 and F4 cases narrow only the second byte.
  unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0)
      lo = 0xA0; // no overlong forms
    if (c == 0xED)
      hi = 0x9F; // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F; // nothing past U+10FFFF
  } else
    return 0;
  // The length check comes first, so a sequence cut off at the end, such as E2 82 as the last two
  // bytes, returns 0 without reading past the view.
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi)
    return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80)
      return 0;
  return n;
}

std::string Hex2(unsigned char c) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", c);
  return buf;
}

// Bytes for a terminal: printable bytes and UTF-8 kept, control bytes escaped.
std::string Printable(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x" + Hex2(c);
      ++i;
    } else if (const std::size_t n = Utf8Length(s, i); n > 1) {
      // C1 controls (U+0080..U+009F) are terminal controls too.
      if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)
        out += "\\x" + Hex2(static_cast<unsigned char>(s[i + 1]));
      else
        out.append(s.substr(i, n));
      // Both branches consume the whole sequence; C2 80..C2 9F is written as the code point's
      // escape, so C2 85 prints as \x85, while C2 A9 is copied whole.
      i += n;
    } else if (n == 0) {
      // A byte that starts no valid sequence, such as a lone 0xFF, is escaped and only one byte is
      // skipped, so the next byte gets its own check.
      out += "\\x" + Hex2(c);
      ++i;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  return out;
}

std::string JsonList(const std::vector<std::string> &items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? "," : "") + JsonString(items[i]);
  return out + "]";
}

} // namespace

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00" + Hex2(c);
      }
      ++i;
    } else if (const std::size_t n = Utf8Length(bytes, i); n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\\udc" + Hex2(c);
      ++i;
    }
  }
  return out + "\"";
}

std::optional<long long> CreationSeconds(const TTorrentFile &torrent) {
  // 0 is the "absent" value; no 32-bit second count maps to it.
  if (torrent.CreationDate == 0)
    return std::nullopt;
  // CreationDate is taken as a day count with a fraction, shifted by 25569 days and scaled by
  // 86400 seconds a day; 25570.5 gives 1.5 days, so 129600 seconds.
  return std::llround((torrent.CreationDate - 25569.0) * 86400.0);
}

std::string TorrentJson(const std::string &file, bool ok, const TTorrentFile &t) {
  std::string out = "{\"file\":" + JsonString(file);
  out += ",\"ok\":" + std::string(ok ? "true" : "false");
  out += ",\"name\":" + JsonString(t.Name);
  out += ",\"total_length\":" + std::to_string(t.TotalLength);
  out += ",\"info_hash\":" + JsonString(t.InfoHashHex);
  out += ",\"piece_length\":" + std::to_string(t.PieceLength);
  out += ",\"piece_count\":" + std::to_string(t.Pieces.size());
  out += ",\"announce\":" + JsonString(t.Announce);
  out += ",\"announce_list\":" + JsonList(t.AnnounceList);
  out += ",\"comment\":" + JsonString(t.Comment);
  const auto created = CreationSeconds(t);
  out += ",\"creation_date\":" + (created ? std::to_string(*created) : std::string("null"));
  out += ",\"files\":[";
  for (std::size_t i = 0; i < t.Files.size(); ++i) {
    const auto &f = *t.Files[i];
    out += (i ? ",{" : "{");
    out += "\"path\":" + JsonString(f.Path) + ",\"name\":" + JsonString(f.Name) +
           ",\"length\":" + std::to_string(f.Length) + ",\"start\":" + std::to_string(f.Start) +
           "}";
  }
  out += "],\"errors\":" + JsonList(t.Errors) + "}";
  return out;
}

std::string TorrentSummary(const std::string &file, bool ok, const TTorrentFile &t) {
  std::string out = Printable(file) + (ok ? "" : "  (failed to load)") + "\n";
  // Each label is padded to 15 columns, so "name:" gets 10 spaces; a label must not be longer than
  // 15 characters.
  const auto line = [&out](const char *label, const std::string &value) {
    out +=
        std::string("  ") + label + std::string(15 - std::string(label).size(), ' ') + value + "\n";
  };
  line("name:", Printable(t.Name));
  line("info hash:", t.InfoHashHex);
  line("total length:", std::to_string(t.TotalLength) + " bytes");
  line("piece length:", std::to_string(t.PieceLength));
  line("pieces:", std::to_string(t.Pieces.size()));
  line("announce:", Printable(t.Announce));
  for (const auto &url : t.AnnounceList)
    line("tracker:", Printable(url));
  if (!t.Comment.empty())
    line("comment:", Printable(t.Comment));
  if (const auto created = CreationSeconds(t)) {
    // The civil date in UTC from the calendar, which the C library of every
    // system computes alike.
    using namespace std::chrono;
    const sys_seconds when{seconds{*created}};
    // Flooring to whole days, rather than truncating, keeps the time of day between 0 and 24 hours
    // for dates before 1970 too.
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{when - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    line("created:", buf);
  }
  line("files:", std::to_string(t.Files.size()) + (t.IsMultiFile ? " (multi-file)" : ""));
  for (const auto &f : t.Files)
    out += "    " + Printable(f->Path + f->Name) + "  " + std::to_string(f->Length) + " bytes at " +
           std::to_string(f->Start) + "\n";
  for (const auto &e : t.Errors)
    line("error:", Printable(e));
  return out;
}

} // namespace mirel
