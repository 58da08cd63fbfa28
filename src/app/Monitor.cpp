#include "Monitor.h"

#include "engine/EngineTitle.h"
#include "engine/Helpers.h"
#include "net/ProgressText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace mirel {

namespace {

// Deletes everything up to and including the marker plus `extra` characters
// (nothing when the marker is absent: the position is then 0).
void DeleteThrough(std::string &text, std::string_view marker, size_t extra) {
  const size_t p = text.find(marker);
  const size_t cut = (p == std::string::npos ? 0 : p + 1) + extra;
  text.erase(0, std::min(cut, text.size()));
}

// The characters before the first space; empty when there is none.
std::string Token(const std::string &text) {
  const size_t space = text.find(' ');
  return space == std::string::npos ? std::string() : text.substr(0, space);
}

bool Usable(const std::string &token) {
  return !token.empty() && token != "?" && token != " ";
}

} // namespace

bool IsFatalTitle(const std::string &title) {
  return title.find(engine_title::FatalStart) != std::string::npos;
}

namespace {

// The figures of a status title, as texts; each is empty when unusable.
struct TStatusFields {
  std::string Uploaded, UploadRate, Downloaded, DownloadRate, Activity;
};

TStatusFields SplitStatusTitle(const std::string &title) {
  TStatusFields fields;
  std::string t = title;
  const auto next = [&t] {
    std::string token = Token(t);
    return Usable(token) ? token : std::string();
  };
  // Each step removes everything through a separator: " Up: " leaves the
  // uploaded amount at the front, and so on. " @ " and " | " are found by
  // their first two characters, the blank after them is taken as well.
  const auto through = [&t](std::string_view separator, size_t found) {
    DeleteThrough(t, separator.substr(0, found), separator.size() - 1);
  };
  through(engine_title::Up, engine_title::Up.size());
  fields.Uploaded = next();
  through(engine_title::Rate, 2);
  fields.UploadRate = next();
  through(engine_title::Down, engine_title::Down.size());
  fields.Downloaded = next();
  through(engine_title::Rate, 2);
  fields.DownloadRate = next();
  through(engine_title::Activity, 2);
  fields.Activity = std::move(t);
  return fields;
}

bool IsInitializingTitle(const std::string &title) {
  return title.find(engine_title::Startup) != std::string::npos;
}

bool ShowsSeeding(const std::string &activity) {
  // Without its first letter, so either case of it counts.
  return activity.find(engine_title::Seeding.substr(1)) != std::string::npos;
}

} // namespace

bool TitleShowsSeeding(const std::string &title) {
  return !IsInitializingTitle(title) && !IsFatalTitle(title) &&
         ShowsSeeding(SplitStatusTitle(title).Activity);
}

bool TitleDownloadedMB(const std::string &title, double &mb) {
  if (IsInitializingTitle(title) || IsFatalTitle(title))
    return false;
  const std::string downloaded = SplitStatusTitle(title).Downloaded;
  if (downloaded.empty())
    return false;
  mb = ParseLenientFloat(downloaded);
  return true;
}

TTitleOutcome ApplyStatusTitle(const std::string &title, TDownload &slot, int64_t totalLength,
                               IMonitorDisplay &display) {
  TTitleOutcome outcome;
  if (IsInitializingTitle(title))
    return outcome;
  const TStatusFields fields = SplitStatusTitle(title);
  if (!fields.Uploaded.empty())
    slot.UploadedMB = ParseLenientFloat(fields.Uploaded);
  if (!fields.UploadRate.empty())
    slot.UploadRate = ParseLenientFloat(fields.UploadRate);
  if (!fields.Downloaded.empty()) {
    slot.DownloadedMB = ParseLenientFloat(fields.Downloaded);
    display.SetDownText(fields.Downloaded + " MB");
  }
  if (!fields.DownloadRate.empty()) {
    slot.DownloadRate = ParseLenientFloat(fields.DownloadRate);
    display.SetSpeedText(fields.DownloadRate + " KB/S");
  }
  const std::string &activity = fields.Activity;
  const bool seeding = ShowsSeeding(activity);

  const double rate = slot.DownloadRate / 1024;
  if (rate > 0) {
    const double totalMB = static_cast<double>(slot.TotalLength) / 1048576;
    double remaining = totalMB - (slot.DownloadedMB + slot.DownloadBaseMB);
    std::string pctText = activity.size() > engine_title::Leeching.size()
                              ? activity.substr(engine_title::Leeching.size())
                              : std::string();
    if (const size_t percent = pctText.find('%'); percent != std::string::npos)
      pctText.erase(percent, 1);
    try {
      const double pct = ParseLocaleFloat(pctText);
      const double estimate = totalMB - pct * static_cast<double>(slot.TotalLength) / 104857600.0;
      if (!(estimate >= remaining))
        remaining = estimate;
    } catch (const EConvertError &) {
      // No percentage: the downloaded amount alone counts.
    }
    const double wanted = std::nearbyint(static_cast<double>(totalLength) - remaining * 1048576.0);
    const int64_t position = display.SetProgressBytes(
        std::isfinite(wanted) ? static_cast<int64_t>(std::clamp(wanted, -9.0e18, 9.0e18)) : 0);
    const int64_t total = display.ProgressTotal();
    const double pctShown =
        total > 0 ? static_cast<double>(position) / static_cast<double>(total) * 100 : 0.0;
    display.SetPercentText(PercentText(pctShown));
    char status[128];
    std::snprintf(status, sizeof status, "총 %lld MB / %lld MB 를 받았습니다.",
                  static_cast<long long>(position / 1048576),
                  static_cast<long long>(totalLength / 1048576));
    display.SetStatusText(status);
    outcome.BarMoved = position > 0;
    if (remaining > 0)
      display.SetRemainText(SecondsToText(true, remaining / rate));
    else
      display.SetRemainText("계산 중");
  } else if (slot.SeedingSeen || seeding) {
    // Complete on the first title that shows it; one that still shows a
    // download rate waits for the next.
    outcome.Complete = true;
  } else {
    display.SetRemainText("-");
  }
  if (seeding)
    slot.SeedingSeen = true;
  return outcome;
}

void ShowCompletionTexts(IMonitorDisplay &display) {
  display.SetRemainText("완료");
  display.SetStatusText("전송이 완료되었습니다. 설치 시작 버튼을 누르세요.");
  display.SetRemainText("-");
  display.SetDownText("-");
  display.SetSpeedText("-");
}

namespace {

// Takes prefix off the front of text; false when text does not start with it.
bool Take(std::string_view &text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix)
    return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Takes a plain non-negative decimal ("12.34") off the front of text.
bool TakeMB(std::string_view &text, double &mb) {
  const char *end = text.data() + text.size();
  const auto [next, ec] = std::from_chars(text.data(), end, mb, std::chars_format::fixed);
  if (ec != std::errc() || next == text.data() || !(mb >= 0) || !std::isfinite(mb))
    return false;
  text.remove_prefix(static_cast<size_t>(next - text.data()));
  return true;
}

} // namespace

bool ScreenSourcesMB(const std::vector<std::string> &screen, TSourcesMB &sources) {
  for (const std::string &row : screen) {
    std::string_view text(row);
    TSourcesMB read;
    if (Take(text, engine_title::SourcesPeers) && TakeMB(text, read.Peers) &&
        Take(text, engine_title::Megabytes) && Take(text, engine_title::SourcesServer) &&
        TakeMB(text, read.Server) && Take(text, engine_title::Megabytes) && text.empty()) {
      sources = read;
      return true;
    }
  }
  return false;
}

} // namespace mirel
