// The product's identity: title, mutex name, console switch, server URL and
// publisher key.
#include "app/Identity.h"

#include "scopedenv.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using mirel::test::ScopedEnv;

TEST(Identity, Title) {
  EXPECT_EQ(mirel::ApplicationTitle(mirel::DisplayName, mirel::ProductId), "Mirel(s) 다운로드");
  EXPECT_EQ(mirel::ApplicationTitle("", "mirelS"), "mirelS 다운로드");
}

// The lock's name is the fixed prefix, then the product id: one name per
// product, the same for every build of it.
TEST(Identity, MutexNameIsThePrefixAndTheProduct) {
  const std::array<std::string, 4> products{mirel::ProductId, "mirelT", "", "미렐"};
  for (const std::string &product : products) {
    const std::string name = mirel::InstanceMutexName(product);
    EXPECT_EQ(name, mirel::InstanceMutexPrefix + product) << product;
    for (const std::string &other : products) {
      if (other != product) {
        EXPECT_NE(name, mirel::InstanceMutexName(other)) << product << " / " << other;
      }
    }
  }
}

// The prefix is a GUID in lower-case hex (8-4-4-4-12) and "_P3_": the name
// has no namespace part, so it lives in the local namespace of the logon.
TEST(Identity, MutexPrefixIsAGuidAndThePartMark) {
  const std::string &prefix = mirel::InstanceMutexPrefix;
  ASSERT_EQ(prefix.size(), 36u + 4u) << prefix;
  for (size_t i = 0; i < 36; ++i) {
    const char c = prefix[i];
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(c, '-') << "at " << i;
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << "at " << i << ": " << c;
  }
  EXPECT_EQ(prefix.substr(36), "_P3_");
  EXPECT_EQ(prefix.find('\\'), std::string::npos);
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
