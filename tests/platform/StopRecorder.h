#pragma once

#include "platform/URLDownloadToFile.h"

#include <cstdint>
#include <string>

namespace mirel {

// What a fetch told its callback: the stop's code and text (12345 and empty
// until the stop is told) and the last amount received.
struct StopRecorder : IBindStatusCallback {
  int32_t code = 12345;
  std::string error;
  uint64_t lastReceived = 0;
  void OnStartBinding() override {}
  bool OnProgress(uint64_t received, uint64_t, const std::string &) override {
    lastReceived = received;
    return true;
  }
  void OnStopBinding(int32_t result, const std::string &text) override {
    code = result;
    error = text;
  }
};

} // namespace mirel
