#include "Startup.h"

#include "Identity.h"
#include "platform/DebugTrace.h"
#include "platform/InstanceLock.h"
#include "platform/OwnProgram.h"
#include "platform/TestOverrides.h"

namespace mirel {

TProductIdentity BuildIdentity() {
  return {ProductId, DisplayName};
}

int RunStartup(int argc, const char *const *argv, IToolkit &toolkit,
               const TProductIdentity &identity) {
  const bool showEngineConsole = ParseShowEngineConsole(argc, argv);
  const std::string title = ApplicationTitle(identity.DisplayName, identity.ProductId);

  // Checked before any window system connection is made, so a second
  // instance ends at once and shows nothing.
  InstanceLock lock;
  if (!identity.ProductId.empty() &&
      lock.Acquire(InstanceMutexName(identity.ProductId)) == InstanceLock::Result::AlreadyRunning)
    return 0;
  // Whether the environment may replace the server and the keys, before
  // anything else the run does (a second instance ends silently above).
  DebugTrace(BuildKindText());

  const std::unique_ptr<IToolkitApplication> app = toolkit.CreateApplication(title);
  if (identity.ProductId.empty()) {
    app->NoProductMessage("업데이트 하려는 제품의 정보가 없습니다.\r\n\r\n프로그램을 종료합니다.",
                          title);
    return 0;
  }

  const TOwnProgram own = OwnProgram();
  TMainCore &core = app->MakeWindow(
      {ResolveServerBaseUrl(), own.Folder, showEngineConsole, ResolvePublisherKeys()}, title);
  core.SetOwnFileName(own.FileName);
  // Set before the window shows, so a request made before the loop runs
  // takes effect once it starts.
  core.SetEndRequestHandler([&app] { app->QuitLoop(); });
  app->ShowWindow();
  if (!core.EndRequested())
    app->RunLoop();
  // The loop is over: nothing the window does while it goes reaches it.
  core.SetEndRequestHandler(nullptr);
  return 0;
}

} // namespace mirel
