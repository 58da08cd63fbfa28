// A shipped build trusts only what it was built with: the publisher's keys,
// the download server and the CA file given in the environment are ignored.
// The build's own server publishes a statement signed by a key that only
// the environment names: the run asks the built-in server, refuses the
// statement with the publisher box, and never asks the server the
// environment names.
#include "journey.h"

#include "waitfor.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ShippedBuild, TheEnvironmentCannotReplaceTheKeysTheServerOrTheCAFile) {
  ServerStack server({.setupBytes = 1 << 20, .seeder = false, .signedMetainfo = true});
  NginxOptions builtInOptions;
  builtInOptions.port = MIREL_SHIPPED_PORT;
  NginxServer builtIn(server.folder(), builtInOptions);
  VirtualDisplay display;
  Sandbox box;
  TestCertificate certificate(box.path().string());
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"),
                    {{"MIREL_PUBLISHER_KEYS", server.publisherKey()},
                     {"MIREL_CA_FILE", certificate.certificate()},
                     {"QT_QPA_PLATFORM", "xcb"},
                     {"DISPLAY", display.name()}},
                    {}, MIREL_SHIPPED_DOWNLOADER);
  ASSERT_TRUE(answerMessageBox(display.name(), run.pid(), "경고", box.file("xdotool.log")))
      << readFile(box.file("xdotool.log")) << run.log();
  ASSERT_EQ(run.exitCode(30s), 0) << run.log();
  const std::string log = run.log();
  EXPECT_NE(log.find("build: trusts only the server and the keys it was built with"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("metainfo refused: the statement's key k1 is not accepted"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("CompleteDownloadCallback::"), std::string::npos) << log;
  EXPECT_FALSE(run.setupRan());
  EXPECT_FALSE(fs::exists(run.target()));
  EXPECT_EQ(builtIn.requests("/mirelS.setup.exe.torrent.sig").size(), 1u) << builtIn.accessLog();
  EXPECT_EQ(server.accessLog(), "") << "the environment's server was asked";
}

} // namespace
} // namespace mirel::test
