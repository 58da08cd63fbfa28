#include "platform/ConsoleProcess.h"

#include "../engine/StandinScript.h"
#include "waitfor.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace mirel {
namespace {

using namespace std::chrono_literals;

// Drains pending output, then reports whether any screen line holds text as a substring. Used as a
// waitFor predicate, so each poll sees what arrived since the one before.
bool screenHas(ConsoleProcess &console, const std::string &text) {
  console.drain();
  for (const auto &line : console.screen())
    if (line.find(text) != std::string::npos)
      return true;
  return false;
}

TEST(ConsoleProcess, TitleScreenKeysAndExitCode) {
  // The title text has two lines and the test waits for the last one, "second". The test then
  // expects exit code 7, as the script's exit=7 gives.
  test::StandinScript script("q=ignore;exitafter=3000;exit=7", "first\nsecond");
  // The second argument is the title until the program sets one; the start-failure test reads it
  // back through title().
  ConsoleProcess console({MIREL_STANDIN_PATH, "--an arg"}, "start-up");
  ASSERT_TRUE(console.started());
  EXPECT_EQ(console.startError(), 0);
  EXPECT_TRUE(fcntl(console.fd(), F_GETFD) & FD_CLOEXEC); // later children must not hold it
  EXPECT_TRUE(test::waitFor([&] { return console.title() == "second"; }, 5s));
  EXPECT_TRUE(test::waitFor([&] { return screenHas(console, "stand-in engine"); }, 5s));
  // 'q' is 113 in ASCII, the number the program shows as "key 113". The next check expects the
  // program still to be running after the key.
  EXPECT_TRUE(console.write("q"));
  EXPECT_TRUE(test::waitFor([&] { return screenHas(console, "key 113"); }, 5s));
  EXPECT_EQ(console.exitCode(), ConsoleProcess::StillActive);
  // The program ends on its own schedule here, so this wait is longer than the others.
  EXPECT_TRUE(test::waitFor([&] { return !console.running(); }, 10s));
  EXPECT_EQ(console.exitCode(), 7u);
  // Each poll drains and then asks hungUp(); once the other end is gone, write() returns false.
  EXPECT_TRUE(test::waitFor(
      [&] {
        console.drain();
        return console.hungUp();
      },
      5s));
  EXPECT_FALSE(console.write("q"));
}

// A watcher that drains as output comes learns of each new title once, in
// order; a title set again unchanged is no news.
TEST(ConsoleProcess, EachNewTitleIsReportedOnceAsItArrives) {
  // The titles are set in turn as one, one, two, two, one. Only changes count, so the watcher sees
  // one, two, one.
  test::StandinScript script("interval=150;exitafter=5000", "one\none\ntwo\ntwo\none");
  ConsoleProcess console({MIREL_STANDIN_PATH}, "start-up");
  ASSERT_TRUE(console.started());
  std::vector<std::string> seen;
  console.setOnTitle([&](const std::string &title) { seen.push_back(title); });
  EXPECT_TRUE(test::waitFor(
      [&] {
        console.drain();
        return seen.size() >= 3 || console.hungUp();
      },
      5s));
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "one"}));
  // seen is declared after console and is destroyed first, so the callback is cleared before
  // console can touch it during teardown.
  console.setOnTitle({});
  console.signal(SIGKILL);
}

TEST(ConsoleProcess, SignalsReadAs128PlusSignal) {
  test::StandinScript script("term=ignore", "ready");
  ConsoleProcess console({MIREL_STANDIN_PATH}, "t");
  ASSERT_TRUE(console.started());
  // Its signal handling is set up once it has set its title.
  ASSERT_TRUE(test::waitFor([&] { return console.title() == "ready"; }, 5s));
  // The script ignores SIGTERM, so only SIGKILL ends the program. The exit code then reads 128 + 9
  // = 137.
  console.signal(SIGTERM);
  console.signal(SIGKILL);
  EXPECT_TRUE(test::waitFor([&] { return !console.running(); }, 5s));
  EXPECT_EQ(console.exitCode(), 128u + SIGKILL);
}

// The engine inherits only its terminal: a descriptor that some library of
// ours left inheritable (a plain pipe here) is not passed on.
TEST(ConsoleProcess, TheProgramInheritsNoDescriptorOfOurs) {
  // An inheritable pipe is open when the program starts; if it leaked, ls would list two more
  // numbers.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ConsoleProcess console({"/bin/ls", "-1", "/proc/self/fd"}, "t");
  ASSERT_TRUE(console.started());
  EXPECT_TRUE(test::waitFor([&] { return !console.running(); }, 10s));
  close(ends[0]);
  close(ends[1]);
  console.drain();
  std::vector<std::string> listed;
  for (const auto &line : console.screen()) {
    // Trims trailing blanks and carriage returns. On a line of only blanks, find_last_not_of gives
    // npos, and npos + 1 wraps to 0, so the line becomes empty and is skipped.
    const std::string text = line.substr(0, line.find_last_not_of(" \r") + 1);
    if (!text.empty())
      listed.push_back(text);
  }
  // The terminal as 0, 1 and 2, and the folder ls reads.
  EXPECT_EQ(listed, (std::vector<std::string>{"0", "1", "2", "3"}));
}

// Failure shows in the constructor's result without any polling: ENOENT for a missing path, EACCES
// for a folder, and an empty argument list fails as well.
TEST(ConsoleProcess, StartFailureIsKnownAtOnce) {
  ConsoleProcess missing({"/nonexistent/engine"}, "t");
  EXPECT_FALSE(missing.started());
  EXPECT_EQ(missing.startError(), ENOENT);
  EXPECT_EQ(missing.fd(), -1);
  EXPECT_FALSE(missing.running());
  EXPECT_EQ(missing.title(), "t");

  ConsoleProcess folder({"/tmp"}, "t");
  EXPECT_FALSE(folder.started());
  EXPECT_EQ(folder.startError(), EACCES);

  ConsoleProcess nothing({}, "t");
  EXPECT_FALSE(nothing.started());
}

// The script ignores q, SIGTERM and SIGHUP. Leaving the scope shows that the destructor still ends
// the program.
TEST(ConsoleProcess, DestroyingKillsARunningProgram) {
  test::StandinScript script("q=ignore;term=ignore;hup=ignore");
  pid_t pid;
  {
    ConsoleProcess console({MIREL_STANDIN_PATH}, "t");
    ASSERT_TRUE(console.started());
    pid = console.pid();
    EXPECT_FALSE(test::processGone(pid));
  }
  EXPECT_TRUE(test::processGone(pid));
}

} // namespace
} // namespace mirel
