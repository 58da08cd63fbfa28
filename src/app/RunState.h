#pragma once

#include <cstdint>

namespace mirel {

// The phases of a run, in their order. A run goes Created -> Preparing ->
// Following -> Complete, or from Following (or straight from Preparing, when
// no engine can run) to Fallback and from there to Complete; a preparation
// that cannot reach the server stops at Halted.
enum class TRunPhase {
  Created,   // the window is made and the server's configuration read
  Preparing, // the first activation prepares the run (it runs once)
  Halted,    // the server could not be reached: only the button is left
  Following, // the monitor follows the engines' titles
  Fallback,  // the engines are stopped; the file comes over HTTP
  Complete,  // the file is complete: the setup starts when the window closes
};

// How the window ends, whatever the phase.
enum class TWindowEnd {
  Open,
  Ending, // the downloader ends without the close handling
  Closed, // the window closed: the close handling ran
};

// Where the setup file's bytes came from: the server (the engines' web seed,
// the fallback, the measurements) and the peers (the rest of the file).
struct TRunSources {
  uint64_t Peers = 0;
  uint64_t Server = 0;
};

// The run's state as one value: its phase and the facts the phases need.
struct TRunState {
  TRunPhase Phase = TRunPhase::Created;
  TWindowEnd Window = TWindowEnd::Open;
  // Following and Fallback: the monitor is on, not stopped for good (a
  // fallback attempt that failed still re-arms it).
  bool Monitoring = false;
  // Fallback: the attempts so far, and the failed ones in a row.
  int FallbackAttempts = 0;
  int FailedFallbacks = 0;
  // Set when the close handling begins; a running fetch reads it through its
  // address and aborts.
  bool Closing = false;
  // How often the close handling ran (once).
  int CloseCount = 0;
  // The bytes the engines took from the server as their web seed, as their
  // consoles last showed them.
  uint64_t EngineServerBytes = 0;

  bool Activated() const { return Phase != TRunPhase::Created; }
  bool Ended() const { return Window != TWindowEnd::Open || Closing; }
  bool SetupReady() const { return Phase == TRunPhase::Complete; }
  // The fallback stopped the engines (the close handling stops them too).
  bool EnginesStopped() const { return Phase == TRunPhase::Fallback || FallbackAttempts > 0; }
  // The monitor runs and follows the engines' titles: not before it starts,
  // nor once the run completed, fell back to HTTP or ends.
  bool FollowingEngines() const { return Phase == TRunPhase::Following && Monitoring && !Ended(); }
};

} // namespace mirel
