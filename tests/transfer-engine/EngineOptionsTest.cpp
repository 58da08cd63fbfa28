/*
 * Checks parseEngineOptions and the helpers that read its result by feeding it command lines as
 * string vectors and comparing the EngineOptions fields that come back. Good lines are checked
 * field by field: the host's full line, the seeding role, the network switches, the bind address,
 * the web seed, and the defaults for anything left out. Bad lines must throw EOptionError whose
 * message contains a known phrase. Each test builds its options from scratch, so no state is
 * shared between tests.
 */
#include "EngineOptions.h"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace mirel {
namespace {

using Args = std::vector<std::string>;

TEST(EngineOptions, ReadsTheHostCommandLine) {
  // The values mirror what the host passes, including a save path with a space, which must come
  // back as one argument.
  EngineOptions o = parseEngineOptions(
      {"--responsefile", "/tmp/w/mirelS.setup.exe.torrent", "--saveas", "/tmp/w/Setup Mirel.exe",
       "--check_hashes", "0", "--max_uploads", "10", "--min_uploads", "3", "--minport", "6882",
       "--maxport", "7000", "--max_upload_rate", "200", "--display_interval", "1"});
  EXPECT_EQ(o.responseFile, "/tmp/w/mirelS.setup.exe.torrent");
  EXPECT_EQ(o.saveAs, "/tmp/w/Setup Mirel.exe");
  // "--check_hashes 0" turns the default true into false, so this field is read, not defaulted.
  EXPECT_FALSE(o.checkHashes);
  EXPECT_EQ(o.maxUploads, 10);
  EXPECT_EQ(o.minUploads, 3);
  EXPECT_EQ(o.minPort, 6882);
  EXPECT_EQ(o.maxPort, 7000);
  EXPECT_EQ(o.maxUploadRate, 200);
  EXPECT_DOUBLE_EQ(o.displayInterval, 1.0);
  // No --seed on the line keeps the player role.
  EXPECT_FALSE(o.seed);
}

TEST(EngineOptions, ReadsTheSeedingRole) {
  EngineOptions o = parseEngineOptions({"--responsefile", "a", "--seed", "1"});
  EXPECT_TRUE(o.seed);
  EXPECT_FALSE(o.superSeed.has_value()); // as the libtorrent linked in serves best
  // Reassigning o shows that an explicit "--super_seed 0" gives an engaged false, which differs
  // from the empty optional that an absent flag leaves.
  o = parseEngineOptions({"--responsefile", "a", "--seed", "1", "--super_seed", "0"});
  EXPECT_TRUE(o.seed);
  EXPECT_EQ(o.superSeed, std::optional<bool>(false));
  o = parseEngineOptions({"--responsefile", "a", "--seed", "1", "--super_seed", "1"});
  EXPECT_EQ(o.superSeed, std::optional<bool>(true));
}

TEST(EngineOptions, ReadsTheNetworkFeatures) {
  struct Case {
    Args extra;
    bool seed;
    bool utp, portMapping, holePunch; // as the engine uses them
  };
  // Each row's expected flags come from the role default, and an explicit 0 or 1 overrides it. For
  // example, "--seed 1 --utp 1" turns uTP back on while port mapping stays off.
  const std::array<Case, 10> cases{{
      {{}, false, true, true, true},
      {{"--utp", "0"}, false, false, true, true},
      {{"--port_mapping", "0"}, false, true, false, true},
      {{"--holepunch", "0"}, false, true, true, false},
      {{"--utp", "0", "--port_mapping", "0", "--holepunch", "0"}, false, false, false, false},
      {{"--utp", "1", "--port_mapping", "1", "--holepunch", "1"}, false, true, true, true},
      // The seed box serves from a public address over TCP and asks no router.
      {{"--seed", "1"}, true, false, false, true},
      {{"--seed", "1", "--utp", "1"}, true, true, false, true},
      {{"--seed", "1", "--port_mapping", "1"}, true, false, true, true},
      {{"--seed", "1", "--holepunch", "0"}, true, false, false, false},
  }};
  for (const Case &c : cases) {
    // --responsefile is mandatory, so every case starts with it and appends its extra switches.
    Args args{"--responsefile", "a"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const EngineOptions o = parseEngineOptions(args);
    // The joined switches label a failing row; the default row prints an empty label.
    std::string line;
    for (const std::string &a : c.extra)
      line += " " + a;
    EXPECT_EQ(o.seed, c.seed) << line;
    EXPECT_EQ(usesOutgoingUtp(o), c.utp) << line;
    EXPECT_EQ(usesPortMapping(o), c.portMapping) << line;
    EXPECT_EQ(usesHolePunch(o), c.holePunch) << line;
  }
}

TEST(EngineOptions, ReadsTheListeningAddress) {
  EXPECT_TRUE(parseEngineOptions({"--responsefile", "a"}).bindAddress.empty());
  // IPv4 and IPv6 literals are both stored exactly as given, with no brackets added.
  for (const char *address : {"127.0.0.7", "::1", "192.168.1.20"})
    EXPECT_EQ(parseEngineOptions({"--responsefile", "a", "--bind", address}).bindAddress, address);
}

TEST(EngineOptions, DefaultsForWhatIsLeftOut) {
  EngineOptions o = parseEngineOptions({"--responsefile", "a.torrent"});
  EXPECT_TRUE(o.checkHashes);
  EXPECT_TRUE(o.saveAs.empty());
  // These are the port range and rate that apply when the host gives none; a rate of 0 means no
  // limit.
  EXPECT_EQ(o.minPort, 6881);
  EXPECT_EQ(o.maxPort, 6999);
  EXPECT_EQ(o.maxUploadRate, 0);
  EXPECT_DOUBLE_EQ(o.displayInterval, 1.0);
  // A fractional interval is kept as a double, not rounded to whole seconds.
  EXPECT_DOUBLE_EQ(
      parseEngineOptions({"--responsefile", "a", "--display_interval", "0.5"}).displayInterval,
      0.5);
}

struct BadCase {
  Args args;
  // Matched as a substring of e.what(), so the messages may carry more text around it.
  const char *expect; // part of the message
};

// The server's top-up: none unless asked, else the URL with its rate and
// delay.
TEST(EngineOptions, ReadsTheWebSeed) {
  const EngineOptions none = parseEngineOptions({"--responsefile", "a"});
  // Without --web_seed, its rate and delay stay 0 as well.
  EXPECT_TRUE(none.webSeed.empty());
  EXPECT_EQ(none.webSeedRate, 0);
  EXPECT_EQ(none.webSeedDelay, 0);
  const EngineOptions o =
      parseEngineOptions({"--responsefile", "a", "--web_seed", "https://[::1]:8443/m%20s.exe",
                          "--web_seed_rate", "4096", "--web_seed_delay", "30"});
  // The URL is kept verbatim: the bracketed IPv6 host, the port and the %20 escape are not
  // decoded.
  EXPECT_EQ(o.webSeed, "https://[::1]:8443/m%20s.exe");
  EXPECT_EQ(o.webSeedRate, 4096);
  EXPECT_EQ(o.webSeedDelay, 30);
}

TEST(EngineOptions, RejectsBadCommandLines) {
  // A single dash ("-x") or a bare word is an "unexpected argument", but an unknown "--" name is
  // an "unknown option". "--port-mapping" with a hyphen counts as unknown. Switches take only 0 or
  // 1. "--bind" accepts only an address literal, so "localhost" is rejected. A web seed needs an
  // http or https scheme, a host and no raw space.
  const std::vector<BadCase> cases{
      {{}, "no metainfo file"},
      {{"--saveas", "x"}, "no metainfo file"},
      {{"--responsefile"}, "needs a value"},
      {{"--responsefile", "a", "--max_uploads"}, "needs a value"},
      {{"--responsefile", ""}, "needs a file name"},
      {{"--responsefile", "a", "--bogus", "1"}, "unknown option"},
      {{"--responsefile", "a", "-x", "1"}, "unexpected argument"},
      {{"a.torrent"}, "unexpected argument"},
      {{"--responsefile", "a", "--max_uploads", "ten"}, "bad value for --max_uploads"},
      {{"--responsefile", "a", "--max_uploads", "-1"}, "bad value for --max_uploads"},
      {{"--responsefile", "a", "--minport", "70000"}, "bad value for --minport"},
      {{"--responsefile", "a", "--maxport", "12x"}, "bad value for --maxport"},
      {{"--responsefile", "a", "--check_hashes", "yes"}, "bad value for --check_hashes"},
      {{"--responsefile", "a", "--utp", "2"}, "bad value for --utp"},
      {{"--responsefile", "a", "--utp", ""}, "bad value for --utp"},
      {{"--responsefile", "a", "--port_mapping", "on"}, "bad value for --port_mapping"},
      {{"--responsefile", "a", "--port_mapping"}, "needs a value"},
      {{"--responsefile", "a", "--holepunch", "-1"}, "bad value for --holepunch"},
      {{"--responsefile", "a", "--port-mapping", "0"}, "unknown option"},
      {{"--responsefile", "a", "--display_interval", "0"}, "bad value for --display_interval"},
      {{"--responsefile", "a", "--display_interval", "nan"}, "bad value for --display_interval"},
      {{"--responsefile", "a", "--minport", "7000", "--maxport", "6999"}, "above --maxport"},
      {{"--responsefile", "a", "--seed", "2"}, "bad value for --seed"},
      {{"--responsefile", "a", "--super_seed", "on"}, "bad value for --super_seed"},
      {{"--responsefile", "a", "--bind", "localhost"}, "bad value for --bind"},
      {{"--responsefile", "a", "--bind", "127.0.0"}, "bad value for --bind"},
      {{"--responsefile", "a", "--bind", ""}, "bad value for --bind"},
      {{"--responsefile", "a", "--bind"}, "needs a value"},
      {{"--responsefile", "a", "--web_seed", "ftp://host/file"}, "bad value for --web_seed"},
      {{"--responsefile", "a", "--web_seed", "/srv/setup.exe"}, "bad value for --web_seed"},
      {{"--responsefile", "a", "--web_seed", "http://"}, "bad value for --web_seed"},
      {{"--responsefile", "a", "--web_seed", "http://h/a b"}, "bad value for --web_seed"},
      {{"--responsefile", "a", "--web_seed_rate", "-1"}, "bad value for --web_seed_rate"},
      {{"--responsefile", "a", "--web_seed_delay", "4000"}, "bad value for --web_seed_delay"},
  };
  for (const auto &c : cases) {
    std::string joined;
    for (const auto &a : c.args)
      joined += "[" + a + "]";
    // Only EOptionError is caught; if parsing succeeds, the case is recorded as a failure, and any
    // other exception escapes to gtest as an error.
    try {
      parseEngineOptions(c.args);
      ADD_FAILURE() << "accepted " << joined;
    } catch (const EOptionError &e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos)
          << joined << " gave: " << e.what();
    }
  }
}

} // namespace
} // namespace mirel
