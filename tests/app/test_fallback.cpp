// The HTTP fallback after the engine has made progress: a stall, an engine
// that dies or stops on an error; the fallback continues the file the engine
// left, fetches only what is missing, and ends when the server's file keeps
// failing.
#include "windowtest.h"

#include "httpservers.h"
#include "waitfor.h"

#include <QProgressBar>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mirel::test;
using mirel::TfMain;

namespace {

constexpr int PieceLength = 32768;

// Status and body size of every request for path that nginx served.
std::vector<std::pair<int, uint64_t>> Requests(const NginxServer &server, const std::string &path) {
  std::vector<std::pair<int, uint64_t>> found;
  for (const ServedRequest &request : server.requests(path))
    found.emplace_back(request.status, request.bodyBytes);
  return found;
}

uint64_t BytesOf(const std::vector<std::pair<int, uint64_t>> &requests) {
  uint64_t sum = 0;
  for (const auto &request : requests)
    sum += request.second;
  return sum;
}

// A setup program of eight pieces, the last a short one.
std::string SevenPieceSetup(const std::string &mark) {
  std::string setup = SetupScript(mark);
  setup.resize(7 * PieceLength + 1234, '#');
  return setup;
}

// The work folder made ahead of the run, as an earlier run would leave it.
void MakeWorkFolder(const RunFolders &run) {
  fs::create_directories(run.Work());
  fs::permissions(run.Work(), fs::perms::owner_all, fs::perm_options::replace);
}

} // namespace

// What an earlier engine or fallback left is kept: right pieces are not
// fetched again, a wrong one is, and neighbouring missing pieces come in one
// request. A server that ignores ranges sends the whole file, which is taken.
TEST(Fallback, ContinuesFromTheFileAndFetchesOnlyWhatIsMissing) {
  struct Case {
    const char *what;
    const char *serverLines;
    std::vector<std::pair<int, uint64_t>> requests;
  };
  const uint64_t size = 7 * PieceLength + 1234;
  const std::array<Case, 2> cases{{
      {"ranges honoured",
       "",
       {{206, PieceLength}, {206, size - 4 * PieceLength}}}, // piece 2; pieces 4 to 7
      {"ranges ignored", "    max_ranges 0;\n", {{200, size}}},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RunFolders run;
    const std::string mark = run.Box.file("setup-ran");
    const std::string setup = SevenPieceSetup(mark);
    NginxOptions options;
    options.serverLines = c.serverLines;
    Published pub(run, setup, setup, "0", options);
    // Pieces 0, 1 and 3 right, 2 wrong, 4 and 5 a hole, 6 and 7 beyond the end.
    MakeWorkFolder(run);
    std::string left = setup.substr(0, 6 * PieceLength);
    left[2 * PieceLength + 5] ^= 1;
    std::fill(left.begin() + 4 * PieceLength, left.end(), '\0');
    WriteFile(run.Work() + "setup.sh", left.substr(0, 4 * PieceLength));
    ASSERT_EQ(truncate((run.Work() + "setup.sh").c_str(), 6 * PieceLength), 0);

    MessageBoxAnswerer answerer;
    StderrCapture err(run.Box.file("stderr"));
    TfMain w({pub.Server.url(), run.Own, false});
    w.show();
    ASSERT_TRUE(Until([&] { return w.Core.CloseCount() == 1; }, 30s));
    const std::string trace = err.Restore();
    EXPECT_NE(trace.find("fallback: 3 of 8 pieces already right"), std::string::npos) << trace;
    EXPECT_EQ(w.Core.FallbackAttempts(), 1);
    EXPECT_EQ(readFile(run.Own + "setup.sh"), setup);
    EXPECT_TRUE(waitFor([&] { return fs::exists(mark); }, 10s));
    EXPECT_EQ(Requests(pub.Server, "/files/setup.sh"), c.requests) << pub.Server.accessLog();
  }
}

// The server's file never matches: only the wrong piece is fetched again,
// and after the third attempt the window says so and the run ends with
// nothing opened. The right pieces stay for the next run.
TEST(Fallback, FileThatNeverMatchesEndsAfterThreeAttempts) {
  RunFolders run;
  const std::string mark = run.Box.file("setup-ran");
  const std::string setup = SetupScript(mark, std::string(50000, 'p'));
  std::string portal = setup;
  portal[portal.size() - 10] = 'X'; // in the second of two pieces
  Published pub(run, setup, portal, "0");
  MessageBoxAnswerer answerer;
  TfMain w({pub.Server.url(), run.Own, false});
  w.show();
  ASSERT_TRUE(Until([&] { return w.Core.CloseCount() == 1; }, 30s));
  EXPECT_EQ(w.Core.FallbackAttempts(), mirel::TMainCore::MaxFailedFallbacks);
  EXPECT_EQ(Text(w.lbTranDes), "서버에서 파일을 받지 못했습니다.");
  ASSERT_FALSE(answerer.Seen.empty());
  EXPECT_EQ(answerer.Seen.back().Text,
            "서버에서 파일을 받지 못했습니다.\r\n잠시 후에 다시 실행하세요.");
  EXPECT_EQ(answerer.Seen.back().Caption, "경고");
  EXPECT_EQ(w.Core.SetupReady(), false);
  EXPECT_TRUE(fs::is_empty(run.Own));
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_FALSE(fs::exists(run.Engine()));
  // The whole file once, then the wrong piece twice: far below three files.
  const uint64_t size = setup.size();
  EXPECT_EQ(BytesOf(Requests(pub.Server, "/files/setup.sh")), size + 2 * (size - PieceLength))
      << pub.Server.accessLog();
  EXPECT_EQ(readFile(run.Work() + "setup.sh").substr(0, PieceLength), setup.substr(0, PieceLength));
}

// After the engine has made progress, the fallback comes when the engine
// stalls for the waiting time, at once when it stops on an error or dies;
// the run then completes over HTTP.
TEST(Fallback, AfterProgressAStalledStoppedOrDeadEngineFallsBack) {
  const std::string progress = "printf '\\033]0;5%% Up: 0.00 MB @ 0.00 kB/s Down: 0.05 MB @ "
                               "50.00 kB/s | Leeching: 5.0%%\\007'\n";
  struct Case {
    const char *what;
    const char *waitTime;
    std::string script;
    const char *traceHas;
  };
  const std::array<Case, 3> cases{{
      {"a stall longer than the waiting time", "4", progress + "exec sleep 60\n", ""},
      {"the fatal-error title", "600",
       progress + "sleep 3\nprintf '\\033]0;EXITED ON ERROR; PRESS ANY KEY TO CLOSE WINDOW\\007'\n"
                  "exec sleep 60\n",
       "the engine stopped on an error"},
      {"killed with SIGKILL", "600", progress + "sleep 3\nkill -9 $$\n", ""},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RunFolders run;
    const std::string mark = run.Box.file("setup-ran");
    std::string setup = SetupScript(mark);
    setup.resize(1 << 20, '#');
    Published pub(run, setup, setup, c.waitTime);
    const std::string engine = run.Box.file("engine.sh");
    WriteFile(engine, c.script);
    MessageBoxAnswerer answerer;
    StderrCapture err(run.Box.file("stderr"));
    TfMain w({pub.Server.url(), run.Own, false});
    w.show();
    ASSERT_TRUE(Until([&] { return w.timerUpdateMonitor->isActive(); }));
    mirel::TDownload &slot = HostProgram(w, "/bin/sh", "\"" + engine + "\"");
    ASSERT_TRUE(slot.Active);
    ASSERT_TRUE(Until([&] { return w.Core.Progress() != mirel::TProgress::None; }, 10s));
    EXPECT_EQ(w.Core.Progress(), mirel::TProgress::Engine);
    EXPECT_EQ(w.Gauge1->value(), 52429) << "0.05 MB shown";
    ASSERT_TRUE(Until([&] { return w.Core.CloseCount() == 1; }, 30s));
    const std::string trace = err.Restore();
    EXPECT_EQ(w.Core.Progress(), mirel::TProgress::Http);
    EXPECT_EQ(w.Core.FallbackAttempts(), 1);
    EXPECT_NE(trace.find(c.traceHas), std::string::npos) << trace;
    EXPECT_EQ(readFile(run.Own + "setup.sh"), setup);
    EXPECT_TRUE(waitFor([&] { return fs::exists(mark); }, 10s));
  }
}

// Growth is dated by the title that shows it, as it arrives, not by the
// monitor's next tick (none comes here: the timer is stopped); a later title
// with the same amount leaves the date alone.
TEST(Fallback, GrowthCountsFromTheTitleThatShowsIt) {
  RunFolders run;
  const std::string go = run.Box.file("go");
  const auto title = [](const char *down, const char *rate) {
    return std::string("printf '\\033]0;5%% Up: 0.00 MB @ 0.00 kB/s Down: ") + down + " MB @ " +
           rate + " kB/s | Leeching: 5.0%%\\007'\n";
  };
  // Waits (at most 20 s) until the test creates the file.
  const auto await = [](const std::string &file) {
    return "n=0; while [ ! -e '" + file +
           "' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n";
  };
  const std::string engine = run.Box.file("engine.sh");
  WriteFile(engine, title("0.05", "50.00") + await(go + "1") + title("0.10", "50.00") +
                        await(go + "2") + title("0.10", "10.00") + "exec sleep 60\n");
  std::string setup = SetupScript(run.Box.file("setup-ran"));
  setup.resize(1 << 20, '#');
  Published pub(run, setup, setup, "600");
  TfMain w({pub.Server.url(), run.Own, false});
  w.show();
  ASSERT_TRUE(Until([&] { return w.timerUpdateMonitor->isActive(); }));
  mirel::TDownload &slot = HostProgram(w, "/bin/sh", "\"" + engine + "\"");
  ASSERT_TRUE(slot.Active);
  ASSERT_TRUE(Until([&] { return w.Core.Progress() == mirel::TProgress::Engine; }, 10s));
  w.timerUpdateMonitor->stop();
  EXPECT_DOUBLE_EQ(w.Core.Clock().GrownAmount(), 0.05);

  WriteFile(go + "1", "");
  ASSERT_TRUE(Until([&] { return w.Core.Clock().GrownAmount() > 0.05; }, 10s));
  EXPECT_DOUBLE_EQ(w.Core.Clock().GrownAmount(), 0.10);
  const uint32_t grewAt = w.Core.Clock().GrowthTick();
  WriteFile(go + "2", "");
  ASSERT_TRUE(
      Until([&] { return slot.Engine->ReadTitle().find("10.00 kB/s") != std::string::npos; }, 10s));
  EXPECT_EQ(w.Core.Clock().GrowthTick(), grewAt);
}

// A server that ignores the range and cuts its body short has written over
// pieces that were right: each of them is checked again, so the next
// attempt fetches them too and the file opened is the right one.
TEST(Fallback, ABodyCutShortIsCheckedWhereverItWrote) {
  RunFolders run;
  std::string content(4 * PieceLength, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i % 251); // what the fault server sends
  Published pub(run, content, content, "0");
  FaultServer faults;
  WriteFile(run.Server + "Download.ini",
            "[Connection]\r\nWaitTime=0\r\n[Download]\r\nMIRELS=" +
                faults.url("cutonce/" + std::to_string(content.size())) + "\r\n");
  // Pieces 0 to 2 right, 3 missing. The first answer is the whole file,
  // cut after a piece and a half of other bytes.
  MakeWorkFolder(run);
  WriteFile(run.Work() + "setup.sh", content.substr(0, 3 * PieceLength));
  MessageBoxAnswerer answerer;
  StderrCapture err(run.Box.file("stderr"));
  TfMain w({pub.Server.url(), run.Own, false});
  w.show();
  ASSERT_TRUE(Until([&] { return w.Core.CloseCount() == 1; }, 30s));
  const std::string trace = err.Restore();
  EXPECT_EQ(w.Core.FallbackAttempts(), 2) << trace;
  EXPECT_TRUE(readFile(run.Own + "setup.sh") == content) << trace;
}
