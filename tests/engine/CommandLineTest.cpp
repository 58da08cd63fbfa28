/*
 * Checks the engine command line that EngineOptionsText builds from TEngineSettings, the metainfo
 * path, the target and the hash-check switch, character for character, and that SplitCommandLine
 * turns such lines back into the same arguments. The expected strings fix one option order:
 * responsefile, saveas, check_hashes, max_uploads 10, min_uploads 3, minport, maxport,
 * max_upload_rate, the network switches that are off, the web seed, and display_interval last. The
 * same two paths feed every EngineOptionsText case, so only the settings change what follows the
 * head. StripQuotes and StartupTitle are checked on their own small tables.
 */
#include "engine/TransferSlots.h"
#include "engine/headless.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>

namespace mirel {
namespace {

const std::string Metainfo = "/tmp/mirelS_TXDownTemp/mirelS.setup.exe.torrent";
// The folder name holds a space, so every expected text shows the target inside quotes as a single
// argument.
const std::string Target = "/tmp/mirelS_TXDownTemp Work/Mirel Setup.exe";

TEST(EngineOptionsText, ExamplesCharacterForCharacter) {
  struct Case {
    const char *what;
    TEngineSettings settings;
    bool skipHashCheck;
    const char *expected;
  };
  TEngineSettings minPort;
  minPort.MinPort = 6882;
  // Turning the limit on without setting MaxUploadRate shows the default rate in the text:
  // --max_upload_rate 200.
  TEngineSettings limited;
  limited.UploadRateUnlimited = false;
  TEngineSettings everything;
  everything.MinPort = 7000;
  everything.MaxPort = 7100;
  everything.UploadRateUnlimited = false;
  everything.MaxUploadRate = 50;
  everything.DisplayInterval = 2;
  // Default settings add no port options, so a port or rate appears only when it is set; skipping
  // the hash check adds --check_hashes 0 right after --saveas.
  const std::array<Case, 5> cases{{
      {"defaults",
       {},
       false,
       "--responsefile \"/tmp/mirelS_TXDownTemp/mirelS.setup.exe.torrent\" --saveas "
       "\"/tmp/mirelS_TXDownTemp Work/Mirel Setup.exe\" --max_uploads 10 --min_uploads 3 "
       "--display_interval 1"},
      {"MinPort 6882", minPort, false,
       "--responsefile \"/tmp/mirelS_TXDownTemp/mirelS.setup.exe.torrent\" --saveas "
       "\"/tmp/mirelS_TXDownTemp Work/Mirel Setup.exe\" --max_uploads 10 --min_uploads 3 "
       "--minport 6882 --display_interval 1"},
      {"upload rate limited", limited, false,
       "--responsefile \"/tmp/mirelS_TXDownTemp/mirelS.setup.exe.torrent\" --saveas "
       "\"/tmp/mirelS_TXDownTemp Work/Mirel Setup.exe\" --max_uploads 10 --min_uploads 3 "
       "--max_upload_rate 200 --display_interval 1"},
      {"hash check skipped",
       {},
       true,
       "--responsefile \"/tmp/mirelS_TXDownTemp/mirelS.setup.exe.torrent\" --saveas "
       "\"/tmp/mirelS_TXDownTemp Work/Mirel Setup.exe\" --check_hashes 0 --max_uploads 10 "
       "--min_uploads 3 --display_interval 1"},
      {"every option", everything, true,
       "--responsefile \"/tmp/mirelS_TXDownTemp/mirelS.setup.exe.torrent\" --saveas "
       "\"/tmp/mirelS_TXDownTemp Work/Mirel Setup.exe\" --check_hashes 0 --max_uploads 10 "
       "--min_uploads 3 --minport 7000 --maxport 7100 --max_upload_rate 50 "
       "--display_interval 2"},
  }};
  for (const auto &c : cases)
    EXPECT_EQ(EngineOptionsText(c.settings, Metainfo, Target, c.skipHashCheck), c.expected)
        << c.what;
}

TEST(EngineOptionsText, NetworkFeaturesTurnedOffComeBeforeTheDisplayInterval) {
  struct Case {
    bool utp, portMapping, holePunch, limited;
    const char *tail; // after "--min_uploads 3"
  };
  // A switch left on adds nothing; each one turned off adds "0" in the fixed order utp,
  // port_mapping, holepunch, and a limited upload rate still comes before all of them.
  const std::array<Case, 6> cases{{
      {true, true, true, false, " --display_interval 1"},
      {false, true, true, false, " --utp 0 --display_interval 1"},
      {true, false, true, false, " --port_mapping 0 --display_interval 1"},
      {true, true, false, false, " --holepunch 0 --display_interval 1"},
      {false, false, false, false, " --utp 0 --port_mapping 0 --holepunch 0 --display_interval 1"},
      {false, false, true, true,
       " --max_upload_rate 200 --utp 0 --port_mapping 0 --display_interval 1"},
  }};
  const std::string head = "--responsefile \"/tmp/mirelS_TXDownTemp/mirelS.setup.exe.torrent\" "
                           "--saveas \"/tmp/mirelS_TXDownTemp Work/Mirel Setup.exe\" "
                           "--max_uploads 10 --min_uploads 3";
  for (const auto &c : cases) {
    TEngineSettings settings;
    settings.Utp = c.utp;
    settings.PortMapping = c.portMapping;
    settings.HolePunch = c.holePunch;
    settings.UploadRateUnlimited = !c.limited;
    EXPECT_EQ(EngineOptionsText(settings, Metainfo, Target, false), head + c.tail) << c.tail;
  }
}

// The server's top-up: the setup file's URL as one quoted argument, with
// its rate and delay, after the network switches and before the interval;
// it splits back into the same arguments.
TEST(EngineOptionsText, TheWebSeedComesWithItsRateAndDelay) {
  TEngineSettings settings;
  settings.Utp = false;
  // The URL is already percent-escaped; splitting the line must give it back unchanged, with no
  // quotes and no extra escaping.
  settings.WebSeed = "http://127.0.0.1:8080/mirel%20setup.exe";
  settings.WebSeedRate = 4096;
  settings.WebSeedDelay = 10;
  const std::string text = EngineOptionsText(settings, Metainfo, Target, false);
  const std::string tail = " --utp 0 --web_seed \"http://127.0.0.1:8080/mirel%20setup.exe\" "
                           "--web_seed_rate 4096 --web_seed_delay 10 --display_interval 1";
  // The size check comes first, so substr is never given a start past the end of the text.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  // The leading "engine " takes the program's place, so the first option is not read as the
  // program name.
  const std::vector<std::string> args = SplitCommandLine("engine " + text);
  const auto seed = std::find(args.begin(), args.end(), "--web_seed");
  ASSERT_NE(seed, args.end());
  // Guards the dereference below: "--web_seed" must not be the last argument.
  ASSERT_NE(std::next(seed), args.end());
  EXPECT_EQ(*std::next(seed), settings.WebSeed);
}

TEST(EngineOptionsText, ExampleCommandLinesSplitIntoTheirArguments) {
  const std::string exe = "/tmp/mirelS_TXDownTemp/ZULdnheadless.exe";
  const std::vector<std::string> head{exe,        "--responsefile", Metainfo,
                                      "--saveas", Target,           "--max_uploads",
                                      "10",       "--min_uploads",  "3"};
  TEngineSettings minPort;
  minPort.MinPort = 6882;
  TEngineSettings limited;
  limited.UploadRateUnlimited = false;
  struct Case {
    TEngineSettings settings;
    std::vector<std::string> tail;
  };
  const std::array<Case, 3> cases{{
      {{}, {"--display_interval", "1"}},
      {minPort, {"--minport", "6882", "--display_interval", "1"}},
      {limited, {"--max_upload_rate", "200", "--display_interval", "1"}},
  }};
  for (const auto &c : cases) {
    auto expected = head;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    // The program path is quoted the way a launcher would pass it; splitting must drop those
    // quotes from the first argument.
    const std::string line =
        "\"" + exe + "\" " + EngineOptionsText(c.settings, Metainfo, Target, false);
    EXPECT_EQ(SplitCommandLine(line), expected) << line;
  }
}

TEST(SplitCommandLine, WindowsRules) {
  struct Case {
    const char *line;
    std::vector<std::string> argv;
  };
  // These cases fix the rules: runs of spaces or tabs separate arguments, a blank line gives none,
  // a pair of quotes gives one empty argument, quotes inside a word join its parts, a backslash
  // before a quote stays and the quote still closes, and an unterminated quote runs to the end.
  const std::array<Case, 9> cases{{
      {"\"/e/ZULdnheadless.exe\" --responsefile \"/a b/m.torrent\" --saveas \"/c/d e.exe\" "
       "--max_uploads 10 --min_uploads 3 --display_interval 1",
       {"/e/ZULdnheadless.exe", "--responsefile", "/a b/m.torrent", "--saveas", "/c/d e.exe",
        "--max_uploads", "10", "--min_uploads", "3", "--display_interval", "1"}},
      {"a  b\tc ", {"a", "b", "c"}},
      {"", {}},
      {"   ", {}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"x\"y z\"w", {"xy zw"}},
      {"C:\\dir\\ \"back\\slash\\\"", {"C:\\dir\\", "back\\slash\\"}},
      {"\"unterminated quote", {"unterminated quote"}},
  }};
  for (const auto &c : cases)
    EXPECT_EQ(SplitCommandLine(c.line), c.argv) << c.line;
}

TEST(StripQuotes, Table) {
  struct Case {
    const char *text;
    const char *expected;
  };
  // As the table fixes it, two characters or fewer give an empty result, a leading quote drops
  // both the first and the last character even when the last is not a quote, and any other text is
  // left as it is.
  constexpr std::array<Case, 7> cases{{{"\"/tmp/a.torrent\"", "/tmp/a.torrent"},
                                       {"ab", ""},
                                       {"\"\"", ""},
                                       {"", ""},
                                       {"abc", "abc"},
                                       {"\"/tmp/a.torrent", "/tmp/a.torren"},
                                       {"/tmp/a.torrent", "/tmp/a.torrent"}}};
  for (const auto &c : cases)
    EXPECT_EQ(StripQuotes(c.text), c.expected) << c.text;
}

// Only the part after the last slash goes into the title; a bare name is used whole.
TEST(StartupTitle, FileNameWithoutFolder) {
  EXPECT_EQ(StartupTitle("/tmp/x/mirelS.setup.exe.torrent"),
            "ZUL! Initializing mirelS.setup.exe.torrent");
  EXPECT_EQ(StartupTitle("plain.torrent"), "ZUL! Initializing plain.torrent");
}

} // namespace
} // namespace mirel
