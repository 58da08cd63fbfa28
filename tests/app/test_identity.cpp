// The product's identity: title, mutex name, console switch, server URL and
// publisher key.
#include "app/Identity.h"

#include "scopedenv.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using mirel::test::ScopedEnv;

TEST(Identity, TitleAndMutexName) {
  EXPECT_EQ(mirel::ApplicationTitle(mirel::DisplayName, mirel::ProductId), "Mirel(s) 다운로드");
  EXPECT_EQ(mirel::ApplicationTitle("", "mirelS"), "mirelS 다운로드");
  EXPECT_EQ(mirel::InstanceMutexName("mirelS"), "15fab0e9-9dd5-4600-9184-b839343ec1db_P3_mirelS");
}

TEST(Identity, ConsoleSwitchOnlyAsFirstArgumentExactly) {
  struct Case {
    std::vector<const char *> argv;
    bool console;
  };
  const std::array<Case, 7> cases{{
      {{"dl"}, false},
      {{"dl", "-console"}, true},
      {{"dl", "-console", "x"}, true},
      {{"dl", "-Console"}, false},
      {{"dl", "/console"}, false},
      {{"dl", "--console"}, false},
      {{"dl", "x", "-console"}, false},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(mirel::ParseShowEngineConsole(static_cast<int>(c.argv.size()), c.argv.data()),
              c.console)
        << c.argv.back();
}

TEST(Identity, ServerUrlFromEnvironmentOrBuild) {
  struct Case {
    const char *env;
    const char *builtIn;
    const char *expected;
  };
  const std::array<Case, 5> cases{{
      {nullptr, "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"http://staging:81/dl/", "http://127.0.0.1:8080/", "http://staging:81/dl/"},
      {"http://staging:81/dl", "http://127.0.0.1:8080/", "http://staging:81/dl/"},
      {nullptr, "http://x", "http://x/"},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(mirel::ResolveServerBaseUrl(c.env, c.builtIn), c.expected);
  ScopedEnv env("MIREL_SERVER_URL", "http://127.0.0.9:9/base");
  EXPECT_EQ(mirel::ResolveServerBaseUrl(), "http://127.0.0.9:9/base/");
}

TEST(Identity, PublisherKeysFromEnvironmentOrBuild) {
  const char *built = "k1=vYFegrjyk8w17FhlozlXdDFGGCOjU3mApu0R+veN5Q4=";
  const char *other = "k1=vYFegrjyk8w17FhlozlXdDFGGCOjU3mApu0R+veN5Q4=,"
                      "k2=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  struct Case {
    const char *env;
    const char *builtIn;
    const char *expected;
  };
  const std::array<Case, 5> cases{{
      {nullptr, built, built},
      // An empty variable never switches the built-in keys off.
      {"", built, built},
      {other, built, other},
      {other, "", other},
      {nullptr, "", ""},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(mirel::ResolvePublisherKeys(c.env, c.builtIn), c.expected);
  ScopedEnv env("MIREL_PUBLISHER_KEYS", other);
  EXPECT_EQ(mirel::ResolvePublisherKeys(), other);
}
