// This program is linked as a shipped build is (the overrides off): the
// environment's server, keys and CA file are not taken, so a server whose
// certificate only the environment's CA file vouches for is not trusted.
#include "platform/TestOverrides.h"
#include "platform/URLDownloadToFile.h"

#include "StopRecorder.h"
#include "httpservers.h"
#include "sandbox.h"
#include "scopedenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mirel {
namespace {

namespace fs = std::filesystem;

TEST(ShippedOverrides, NoVariableIsTaken) {
  EXPECT_FALSE(TestOverridesBuilt());
  for (const char *name : {"MIREL_SERVER_URL", "MIREL_PUBLISHER_KEYS", CAFileVariable}) {
    SCOPED_TRACE(name);
    test::ScopedEnv set(name, "http://127.0.0.1:9/");
    EXPECT_EQ(TestOverride(name), nullptr);
  }
}

TEST(ShippedOverrides, TheEnvironmentsCAFileIsNotTrusted) {
  test::Sandbox box;
  const std::string root = box.file("root");
  fs::create_directories(root);
  std::ofstream(root + "/Download.ini") << "[Connection]\nWaitTime=25\n";
  test::TestCertificate certificate(box.path().string());
  test::NginxOptions options;
  options.tlsCertificate = certificate.certificate();
  options.tlsKey = certificate.key();
  test::NginxServer tls(root, options);
  test::ScopedEnv ca(CAFileVariable, certificate.certificate().c_str());
  const std::string file = box.file("Download.ini");
  StopRecorder rec;
  EXPECT_NE(URLDownloadToFile(tls.url("Download.ini"), file, &rec), S_OK);
  EXPECT_NE(rec.code, 12345) << "no stop was told";
  EXPECT_NE(rec.error.find("certificate"), std::string::npos) << rec.error;
  EXPECT_FALSE(fs::exists(file));
}

} // namespace
} // namespace mirel
