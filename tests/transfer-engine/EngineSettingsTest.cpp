#include "TransferSession.h"

#include <array>
#include <gtest/gtest.h>
#include <optional>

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
  // One SYN and one resend at twice the time-out, then TCP.
  EXPECT_GT(s.get_int(sp::utp_connect_timeout), 0);
  EXPECT_LE(s.get_int(sp::utp_connect_timeout), 3000);
}

} // namespace
} // namespace mirel
