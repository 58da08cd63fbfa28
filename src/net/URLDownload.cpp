#include "URLDownload.h"

#include "ProgressText.h"
#include "URLHelpers.h"
#include "platform/MessagePump.h"
#include "platform/TickCount.h"

namespace mirel {

uint32_t TURLDownload::now() const {
  return Tick ? Tick() : GetTickCount();
}

bool TURLDownload::Fetch(const std::string &fileName) {
  AbortRequested = false;
  ForceDeleteFile(fileName);
  URLDownloadToFile(URL, fileName, this, Limits);
  FileName = fileName;
  return !AbortRequested && StatusText.empty() && Started;
}

bool TURLDownload::FetchAt(int dirFd, const std::string &name) {
  AbortRequested = false;
  DeleteFileAt(dirFd, name);
  URLDownloadToFileAt(URL, dirFd, name, this, Limits);
  FileName = name;
  return !AbortRequested && StatusText.empty() && Started;
}

bool TURLDownload::FetchRange(int fd, URLByteRange &range, URLConnections *connections) {
  AbortRequested = false;
  URLDownloadRangeToFd(URL, fd, range, this, Limits, connections);
  return !AbortRequested && StatusText.empty() && Started;
}

void TURLDownload::OnStartBinding() {
  Started = true;
  if (OnFetchBegin) {
    OnFetchBegin(*this, URL);
  } else {
    LastBytes = 0;
    LastTick = 0;
  }
}

bool TURLDownload::OnProgress(uint64_t received, uint64_t total, const std::string &statusText) {
  // Read before the pump: a close handled inside it counts from the next call.
  bool cancel = Closing != nullptr && *Closing;
  if (OnBytesReceived)
    OnBytesReceived(received);
  ShowProgress(ShownBase + received, ShownTotal != 0 ? ShownTotal : total, statusText, cancel);
  ProcessMessages();
  return !(cancel || AbortRequested);
}

void TURLDownload::OnStopBinding(int32_t /*result*/, const std::string &errorText) {
  StatusText = errorText;
  if (OnFetchEnd)
    OnFetchEnd(*this);
}

void TURLDownload::ShowProgress(uint64_t bytes, uint64_t total, const std::string &statusText,
                                bool &cancel) {
  if (OnFetchProgress) {
    OnFetchProgress(*this, bytes, total, statusText, cancel);
    return;
  }
  int64_t remaining = 0;
  const uint32_t tick = now();
  if (static_cast<uint32_t>(tick - LastTick) <= 1000)
    return;
  // Nothing has arrived yet (what was in place before does not count).
  if (bytes <= ShownBase) {
    LastBytes = bytes;
    LastTick = now();
    return;
  }
  // A count below the last one cannot come from the service; read it as no
  // progress rather than as four gigabytes.
  const uint64_t kilobytes = bytes >= LastBytes ? (bytes - LastBytes) >> 10 : 0;
  const uint32_t seconds = static_cast<uint32_t>(tick - LastTick) / 1000;
  const double speed = static_cast<double>(kilobytes) / seconds;
  if (Display) {
    Display->SetSpeedText(FixedText(speed, 2) + " KB/S");
    Display->SetDownText(std::to_string(bytes >> 20) + " MB");
    Display->SetGaugePosition(bytes);
    // With no announced length there is nothing to measure against: the
    // percentage and the remaining time keep what they show. A server that
    // sends more than it announced is at 100% with nothing left.
    if (total > 0) {
      double percent = bytes >= total ? 100.0 : static_cast<double>(bytes) / total * 100.0;
      Display->SetPercentText(PercentText(percent));
      if (speed > 0 && total > bytes)
        remaining = static_cast<int64_t>(static_cast<double>(total - bytes) / 1024.0 / speed);
      Display->SetRemainText(RemainTimeText(remaining));
    }
  }
  LastBytes = bytes;
  LastTick = now();
}

} // namespace mirel
