// The start-up against a toolkit that records what it is asked: the instance
// lock before any application, the message for a build without a product, an
// end request before the loop, and what the core is given.
#include "app/Identity.h"
#include "app/Startup.h"
#include "platform/InstanceLock.h"
#include "platform/OwnProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace mirel;

namespace {

// A view that ignores every call except HideWindow, which sets Hidden. The gauge always reports 0
// of 100 and the button always reports enabled, so the core sees a fixed, idle window.
class NullView : public IMainView {
public:
  bool Hidden = false;
  void SetLabel(TLabel, const std::string &) override {}
  void SetGaugeRange(int) override {}
  void SetGaugeValue(int) override {}
  int GaugeValue() const override { return 0; }
  int GaugeMaximum() const override { return 100; }
  void SetButtonText(const std::string &) override {}
  void SetButtonEnabled(bool) override {}
  bool ButtonEnabled() const override { return true; }
  void MessageBox(const std::string &, const std::string &, TIcon) override {}
  void CloseWindow() override {}
  void HideWindow() override { Hidden = true; }
  void Repaint() override {}
  void ProcessMessages() override {}
  void StartMonitorTimer(int) override {}
  void StopMonitorTimer() override {}
  void StartAutoExitTimer() override {}
  void StopAutoExitTimer() override {}
  ConsoleViewFactory ConsoleViews() const override { return {}; }
};

// What the start-up asked of the toolkit.
struct Record {
  // Counts the calls to CreateApplication. The lock test expects 0 when another holder already has
  // the instance lock, and 1 when it does not.
  int Applications = 0;
  std::string ApplicationTitle;
  std::vector<std::pair<std::string, std::string>> Messages; // text, caption
  // Stays empty until MakeWindow runs, so has_value() tells whether a window was ever built. The
  // no-product test relies on this.
  std::optional<TMainCore::Options> Options;
  std::string WindowTitle;
  // Copied in FakeApplication's destructor, because the core dies with the application. The test
  // can therefore read it after Start has returned.
  std::string OwnFileName; // the core's, when the window goes
  int Shows = 0;
  int Quits = 0;
  bool LoopRan = false;
  // The loop was left waiting with no request to end: a real one would
  // never return.
  bool LoopHung = false;
};

// Owns the core and its NullView and writes everything into the toolkit's Record by reference.
// That Record lives in the FakeToolkit, which outlives each call to Start.
class FakeApplication : public IToolkitApplication {
public:
  FakeApplication(Record &record, std::function<void(TMainCore &)> onShow,
                  std::function<void(TMainCore &)> inLoop)
      : R(record), OnShow(std::move(onShow)), InLoop(std::move(inLoop)) {}
  // The destructor body runs before the members are destroyed, so Core is still alive here. The
  // check skips runs in which no window was made.
  ~FakeApplication() override {
    if (Core)
      R.OwnFileName = Core->OwnFileName();
  }

  void NoProductMessage(const std::string &text, const std::string &caption) override {
    R.Messages.emplace_back(text, caption);
  }
  TMainCore &MakeWindow(const TMainCore::Options &options, const std::string &title) override {
    R.Options = options;
    R.WindowTitle = title;
    // The core is built on View. View is declared before Core, so members are destroyed in reverse
    // order and View outlives the core that uses it.
    Core = std::make_unique<TMainCore>(View, options);
    return *Core;
  }
  void ShowWindow() override {
    ++R.Shows;
    if (OnShow)
      OnShow(*Core);
  }
  // Handles what comes in, then waits for a request to end.
  void RunLoop() override {
    R.LoopRan = true;
    // An end request made before the loop, for example from OnShow, skips InLoop entirely.
    if (!QuitPending && InLoop)
      InLoop(*Core);
    // Set when nothing asked to quit by the time the loop returns; a real loop would wait forever
    // here. The flag is then cleared, so a later loop starts without a request.
    R.LoopHung = !QuitPending;
    QuitPending = false;
  }
  // Only marks the request and counts it. RunLoop acts on the mark when it runs or returns.
  void QuitLoop() override {
    ++R.Quits;
    QuitPending = true;
  }

private:
  Record &R;
  std::function<void(TMainCore &)> OnShow;
  std::function<void(TMainCore &)> InLoop;
  NullView View;
  std::unique_ptr<TMainCore> Core;
  bool QuitPending = false;
};

class FakeToolkit : public IToolkit {
public:
  Record R;
  std::function<void(TMainCore &)> OnShow;
  // By default the user closes the window from the loop: the end request.
  std::function<void(TMainCore &)> InLoop = [](TMainCore &core) { core.EndDownloader(); };

  // Each application gets copies of OnShow and InLoop as they are at this moment. A test must
  // therefore set them before calling Start.
  std::unique_ptr<IToolkitApplication> CreateApplication(const std::string &title) override {
    ++R.Applications;
    R.ApplicationTitle = title;
    return std::make_unique<FakeApplication>(R, OnShow, InLoop);
  }
};

// A product of this test alone, so that no other run holds its lock.
TProductIdentity TestProduct() {
  // The process id keeps the product id unique per run. For example, pid 4242 gives
  // "startup-test-4242", from which InstanceMutexName derives the lock name.
  return {"startup-test-" + std::to_string(getpid()), "Test"};
}

// argc is the vector's size and argv is its data. For example, {"mirel-downloader", "-console"}
// gives argc 2.
int Start(FakeToolkit &toolkit, std::vector<const char *> args,
          const TProductIdentity &identity = TestProduct()) {
  return RunStartup(static_cast<int>(args.size()), args.data(), toolkit, identity);
}

} // namespace

TEST(Startup, ASecondInstanceEndsBeforeAnyApplication) {
  struct Case {
    bool LockHeld;
    int Applications;
  };
  // With the lock held, no application is created and nothing is shown. With it free, there is one
  // of each. Both cases return 0.
  for (const Case c : {Case{true, 0}, Case{false, 1}}) {
    const TProductIdentity product = TestProduct();
    InstanceLock other;
    if (c.LockHeld) {
      ASSERT_EQ(other.Acquire(InstanceMutexName(product.ProductId)),
                InstanceLock::Result::Acquired);
    }
    FakeToolkit toolkit;
    EXPECT_EQ(Start(toolkit, {"mirel-downloader"}, product), 0);
    EXPECT_EQ(toolkit.R.Applications, c.Applications) << "lock held: " << c.LockHeld;
    EXPECT_EQ(toolkit.R.Shows, c.Applications);
  }
}

TEST(Startup, TheLockIsHeldWhileTheWindowRuns) {
  FakeToolkit toolkit;
  InstanceLock::Result second = InstanceLock::Result::Acquired;
  // Tries a second lock while the loop runs. AlreadyRunning proves RunStartup still holds its own
  // lock at that point. Starting from Acquired makes the check fail if the callback never ran.
  toolkit.InLoop = [&](TMainCore &core) {
    InstanceLock other;
    second = other.Acquire(InstanceMutexName(TestProduct().ProductId));
    core.EndDownloader();
  };
  Start(toolkit, {"mirel-downloader"});
  EXPECT_EQ(second, InstanceLock::Result::AlreadyRunning);
}

TEST(Startup, NoProductShowsTheMessageAndNoWindow) {
  FakeToolkit toolkit;
  // An empty product id with a title of "Mirel(s)". The expected caption is that title plus a
  // fixed suffix, and no Options means no window was made.
  EXPECT_EQ(Start(toolkit, {"mirel-downloader"}, {"", "Mirel(s)"}), 0);
  EXPECT_EQ(toolkit.R.Applications, 1);
  ASSERT_EQ(toolkit.R.Messages.size(), 1u);
  EXPECT_EQ(toolkit.R.Messages[0].first,
            "업데이트 하려는 제품의 정보가 없습니다.\r\n\r\n프로그램을 종료합니다.");
  EXPECT_EQ(toolkit.R.Messages[0].second, "Mirel(s) 다운로드");
  EXPECT_FALSE(toolkit.R.Options.has_value());
  EXPECT_EQ(toolkit.R.Shows, 0);
  EXPECT_FALSE(toolkit.R.LoopRan);
}

TEST(Startup, AnEndRequestEndsTheLoopWhenEverItCame) {
  struct Case {
    const char *When;
    bool BeforeLoop;
  };
  // In the first case the end request comes from OnShow and InLoop is removed, so only that early
  // request can end the loop. Quits of 1 with LoopHung false shows the loop returned because of
  // it.
  for (const Case c : {Case{"as the window shows", true}, Case{"inside the loop", false}}) {
    FakeToolkit toolkit;
    if (c.BeforeLoop) {
      toolkit.OnShow = [](TMainCore &core) { core.EndDownloader(); };
      toolkit.InLoop = nullptr;
    }
    EXPECT_EQ(Start(toolkit, {"mirel-downloader"}), 0);
    EXPECT_EQ(toolkit.R.Shows, 1) << c.When;
    EXPECT_EQ(toolkit.R.Quits, 1) << c.When;
    EXPECT_FALSE(toolkit.R.LoopHung) << c.When;
    // LoopRan is checked only in the in-loop case; the other case asserts nothing about it.
    if (!c.BeforeLoop) {
      EXPECT_TRUE(toolkit.R.LoopRan) << c.When;
    }
  }
}

TEST(Startup, TheCoreGetsTheProgramAndTheArguments) {
  struct Case {
    std::vector<const char *> Args;
    bool ShowEngineConsole;
  };
  // The third case shows that "-console" turns the engine console on only when it is the first
  // argument after the program name.
  const Case cases[] = {
      {{"mirel-downloader"}, false},
      {{"mirel-downloader", "-console"}, true},
      {{"mirel-downloader", "-other", "-console"}, false},
  };
  const TOwnProgram own = OwnProgram();
  for (const Case &c : cases) {
    FakeToolkit toolkit;
    Start(toolkit, c.Args);
    ASSERT_TRUE(toolkit.R.Options.has_value());
    const TMainCore::Options &options = *toolkit.R.Options;
    EXPECT_EQ(options.ShowEngineConsole, c.ShowEngineConsole) << c.Args.size();
    EXPECT_EQ(options.ServerBaseUrl, ResolveServerBaseUrl());
    EXPECT_EQ(options.PublisherKeys, ResolvePublisherKeys());
    EXPECT_EQ(options.OwnFolder, own.Folder);
    // The expected value is this test binary's name, reported by the core through OwnFileName.
    EXPECT_EQ(toolkit.R.OwnFileName, "test_app_startup");
    EXPECT_EQ(toolkit.R.ApplicationTitle, "Test 다운로드");
    EXPECT_EQ(toolkit.R.WindowTitle, "Test 다운로드");
  }
  EXPECT_EQ(own.Folder.back(), '/');
}
