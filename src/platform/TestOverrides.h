#pragma once

namespace mirel {

// What a build lets the environment replace of what it trusts (the
// publisher's keys, the download server, the CA file): a test or demo build
// (MIREL_TEST_OVERRIDES) takes them from the environment; a shipped build
// only ever uses what it was built with, so no program of the user can make
// the signed downloader fetch and start another program.

// True in a test build.
bool TestOverridesBuilt();

// The environment variable name's value in a test build when it is set and
// not empty; null otherwise, and always in a shipped build.
const char *TestOverride(const char *name);

// The line the downloader traces at start: which kind of build it is.
const char *BuildKindText();

} // namespace mirel
