#include "TransferSession.h"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace mirel {
namespace {

using sp = lt::settings_pack;

TEST(EngineSettings, FollowTheCommandLine) {
  EngineOptions o;
  o.minPort = 6890;
  o.maxPort = 6899;
  o.maxUploadRate = 200;
  o.maxUploads = 10;
  o.minUploads = 3;
  const lt::settings_pack s = engineSettings(o);
  EXPECT_EQ(s.get_str(sp::listen_interfaces), "0.0.0.0:6890,[::]:6890");
  EXPECT_EQ(s.get_int(sp::max_retry_port_bind), 9);
  EXPECT_EQ(s.get_int(sp::upload_rate_limit), 200 * 1024); // kB/s to bytes per second
  EXPECT_EQ(s.get_int(sp::unchoke_slots_limit), 10);
  for (int name : {sp::enable_dht, sp::enable_lsd})
    EXPECT_FALSE(s.get_bool(name)) << lt::name_for_setting(name);
  EXPECT_TRUE(s.get_bool(sp::allow_multiple_connections_per_ip));
  // The "stopped" announce is sent (0 sends none) and waited for 1 s at most.
  EXPECT_EQ(s.get_int(sp::stop_tracker_timeout), 1);
}

TEST(EngineSettings, ZeroUploadRateMeansUnlimitedAndMinUploadsIsAFloor) {
  EngineOptions o;
  o.maxUploadRate = 0;
  o.maxUploads = 2;
  o.minUploads = 4;
  const lt::settings_pack s = engineSettings(o);
  EXPECT_EQ(s.get_int(sp::upload_rate_limit), 0);
  EXPECT_EQ(s.get_int(sp::unchoke_slots_limit), 4);
  EXPECT_EQ(s.get_int(sp::max_retry_port_bind), 6999 - 6881);
}

TEST(EngineSettings, BindListensAndConnectsFromThatAddressOnly) {
  struct Case {
    const char *bind;
    const char *listen;
    const char *outgoing;
  };
  const Case cases[] = {
      {"", "0.0.0.0:6890,[::]:6890", ""},
      {"127.0.0.7", "127.0.0.7:6890", "127.0.0.7"},
      {"::1", "[::1]:6890", "::1"},
  };
  for (const Case &c : cases) {
    EngineOptions o;
    o.minPort = 6890;
    o.maxPort = 6899;
    o.bindAddress = c.bind;
    const lt::settings_pack s = engineSettings(o);
    EXPECT_EQ(s.get_str(sp::listen_interfaces), c.listen) << c.bind;
    EXPECT_EQ(s.get_str(sp::outgoing_interfaces), c.outgoing) << c.bind;
  }
}

TEST(EngineSettings, TheSeedServesEveryInterestedPeerAtOnce) {
  EngineOptions o;
  o.seed = true;
  o.maxUploads = 7;
  o.maxUploadRate = 4096;
  const lt::settings_pack s = engineSettings(o);
  EXPECT_EQ(s.get_int(sp::unchoke_slots_limit), -1);
  EXPECT_EQ(s.get_int(sp::upload_rate_limit), 4096 * 1024);
}

// The network features as the role and the command line set them.
TEST(EngineSettings, NetworkFeaturesFollowTheRoleAndTheCommandLine) {
  struct Case {
    const char *what;
    bool seed;
    std::optional<bool> utp, portMapping;
    bool outgoingUtp, mapping;
  };
  const std::array<Case, 9> cases{{
      {"a player by default", false, {}, {}, true, true},
      {"a player without uTP", false, false, {}, false, true},
      {"a player without port mapping", false, {}, false, true, false},
      {"a player with neither", false, false, false, false, false},
      {"a player with both asked for", false, true, true, true, true},
      {"the seed box by default", true, {}, {}, false, false},
      {"the seed box with uTP", true, true, {}, true, false},
      {"the seed box with port mapping", true, {}, true, false, true},
      {"the seed box with both turned off", true, false, false, false, false},
  }};
  for (const Case &c : cases) {
    EngineOptions o;
    o.seed = c.seed;
    o.utp = c.utp;
    o.portMapping = c.portMapping;
    const lt::settings_pack s = engineSettings(o);
    EXPECT_EQ(s.get_bool(sp::enable_outgoing_utp), c.outgoingUtp) << c.what;
    // uTP is accepted in every role: a peer that dials it gets LEDBAT.
    EXPECT_TRUE(s.get_bool(sp::enable_incoming_utp)) << c.what;
    // TCP stays, for clients without uTP (aria2c).
    EXPECT_TRUE(!s.has_val(sp::enable_outgoing_tcp) || s.get_bool(sp::enable_outgoing_tcp))
        << c.what;
    EXPECT_EQ(s.get_bool(sp::enable_upnp), c.mapping) << c.what;
    EXPECT_EQ(s.get_bool(sp::enable_natpmp), c.mapping) << c.what;
  }
}

TEST(EngineSettings, AFailedUtpDialFallsBackToTcpWithinSeconds) {
  const lt::settings_pack s = engineSettings(EngineOptions{});
  // A peer without uTP is dialled over TCP once the SYN has timed out:
  // libtorrent's 3000 ms would delay every aria2c peer by seconds.
  EXPECT_GE(s.get_int(sp::utp_connect_timeout), 300);
  EXPECT_LE(s.get_int(sp::utp_connect_timeout), 1000);
  // The time-out is noticed on the session's tick.
  EXPECT_LE(s.get_int(sp::tick_interval), 100);
}

// The private IPv4 ranges by their bounds: the first and the last address of
// each, and the addresses just outside. Built from numbers, since no test
// names an address it must never reach; nothing is sent to any of them.
TEST(EngineSettings, LanAddressesAreTheLoopbackPrivateAndLinkLocalRanges) {
  struct Range {
    std::uint32_t first;
    int prefix;
  };
  const std::array<Range, 4> ranges{{
      {0x0A000000u, 8},  // the 10 network
      {0xAC100000u, 12}, // the 172.16 network
      {0xC0A80000u, 16}, // the 192.168 network
      {0xA9FE0000u, 16}, // link-local
  }};
  for (const Range &r : ranges) {
    const std::uint32_t last = r.first + ((1u << (32 - r.prefix)) - 1);
    const lt::address_v4 in[] = {lt::address_v4(r.first), lt::address_v4(last)};
    const lt::address_v4 out[] = {lt::address_v4(r.first - 1), lt::address_v4(last + 1)};
    for (const lt::address_v4 &a : in)
      EXPECT_TRUE(isLanAddress(a)) << a.to_string();
    for (const lt::address_v4 &a : out)
      EXPECT_FALSE(isLanAddress(a)) << a.to_string();
    // A tracker there makes a local swarm, alone or beside loopback.
    const std::string url = "http://" + lt::address_v4(r.first + 1).to_string() + ":6969/announce";
    EXPECT_TRUE(isLocalSwarm({url})) << url;
    EXPECT_TRUE(isLocalSwarm({"http://127.0.0.1:6969/announce", url})) << url;
  }
}

TEST(EngineSettings, ASwarmWhoseTrackersAreAllOnTheLanOrLoopbackIsLocal) {
  struct Case {
    std::vector<std::string> trackers;
    bool local;
  };
  const std::array<Case, 12> cases{{
      {{"http://127.0.0.1:6969/announce"}, true},
      {{"http://169.254.3.4/announce"}, true},
      {{"http://[::1]:6969/announce"}, true},
      {{"udp://[fd00::5]:6969"}, true},
      {{"http://user@127.0.0.2/announce?key=1"}, true},
      // The internet, a name, one of them among local ones, or no URL.
      {{"http://198.18.0.10:6969/announce"}, false},
      {{"http://203.0.113.7/announce"}, false},
      {{"http://localhost:6969/announce"}, false},
      {{"https://tracker.example.com/announce"}, false},
      {{"http://127.0.0.1:6969/announce", "http://203.0.113.7/announce"}, false},
      {{"127.0.0.1:6969"}, false},
      {{}, false},
  }};
  for (const Case &c : cases) {
    std::string what;
    for (const std::string &t : c.trackers)
      what += t + " ";
    EXPECT_EQ(isLocalSwarm(c.trackers), c.local) << what;
  }
}

TEST(EngineSettings, ALocalSwarmIsDialledOverTcpUnlessUtpIsAskedFor) {
  const std::vector<std::string> local{"http://127.0.0.1:6969/announce"};
  const std::vector<std::string> internet{"http://198.18.0.10:6969/announce"};
  EngineOptions o;
  EXPECT_FALSE(usesOutgoingUtp(optionsForSwarm(o, local)));
  EXPECT_TRUE(usesOutgoingUtp(optionsForSwarm(o, internet)));
  o.utp = true;
  EXPECT_TRUE(usesOutgoingUtp(optionsForSwarm(o, local)));
  o.utp = false;
  EXPECT_FALSE(usesOutgoingUtp(optionsForSwarm(o, internet)));
  // Port mapping is the router's business, not the swarm's.
  EXPECT_TRUE(usesPortMapping(optionsForSwarm(EngineOptions{}, local)));
}

} // namespace
} // namespace mirel
