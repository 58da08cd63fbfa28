/*
 * Turns the engine's argument list into an EngineOptions value, throwing EOptionError with a
 * readable message at the first problem it finds. Arguments are read as name-value pairs; each
 * name is checked against a fixed list before its value goes to a range-checked parser. Checks
 * that span several options, the metainfo file and the port order, run only after every pair is
 * read. The uses* functions resolve unset network choices from the seeding role, and engineUsage
 * holds the help text.
 */
#include "EngineOptions.h"

#include <charconv>
#include <cmath>
#include <libtorrent/address.hpp>
#include <libtorrent/error_code.hpp>

namespace mirel {

namespace {

// std::from_chars takes no leading '+' or whitespace, and the p != end test rejects trailing text,
// so "5" passes while " 5" and "5x" throw, as does "2" for a 0..1 range.
int parseInt(const std::string &name, const std::string &text, int lo, int hi) {
  int value = 0;
  const char *end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || p != end || value < lo || value > hi)
    throw EOptionError("bad value for --" + name + ": \"" + text + "\" (a whole number from " +
                       std::to_string(lo) + " to " + std::to_string(hi) + " is needed)");
  return value;
}

double parseSeconds(const std::string &name, const std::string &text) {
  double value = 0;
  const char *end = text.data() + text.size();
  // Fixed format accepts no exponent, so "1e1" stops at 'e' and fails p != end; from_chars still
  // reads "inf" and "nan", so isfinite is needed, as NaN compares false against both bounds.
  auto [p, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  // Below a tenth of a second the title would only flicker; above an hour the
  // host would think the engine is stuck.
  if (text.empty() || ec != std::errc() || p != end || !std::isfinite(value) || value < 0.1 ||
      value > 3600)
    throw EOptionError("bad value for --" + name + ": \"" + text +
                       "\" (seconds from 0.1 to 3600 are needed)");
  return value;
}

} // namespace

EngineOptions parseEngineOptions(const std::vector<std::string> &args) {
  EngineOptions o;
  // Arguments come in pairs, so i steps by 2; an option given twice keeps its last value.
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string &arg = args[i];
    // Needs "--" and at least one name character; a bare "--" or a value out of place is reported
    // here.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
      throw EOptionError("unexpected argument \"" + arg + "\"");
    const std::string name = arg.substr(2);
    static const char *const known[] = {"responsefile", "saveas",          "check_hashes",
                                        "max_uploads",  "min_uploads",     "minport",
                                        "maxport",      "max_upload_rate", "display_interval",
                                        "seed",         "super_seed",      "bind",
                                        "utp",          "port_mapping",    "holepunch"};
    bool isKnown = false;
    for (const char *k : known)
      isKnown = isKnown || name == k;
    if (!isKnown)
      throw EOptionError("unknown option \"" + arg + "\"");
    // A name at the end with no value, as in a final "--seed", throws instead of reading past
    // args.
    if (i + 1 >= args.size())
      throw EOptionError("option " + arg + " needs a value");
    const std::string &value = args[i + 1];

    if (name == "responsefile") {
      if (value.empty())
        throw EOptionError("--responsefile needs a file name");
      o.responseFile = value;
    } else if (name == "saveas") {
      if (value.empty())
        throw EOptionError("--saveas needs a file name");
      o.saveAs = value;
    } else if (name == "check_hashes") {
      // Flags take only 0 or 1, so "true" or "2" throw.
      o.checkHashes = parseInt(name, value, 0, 1) != 0;
    } else if (name == "max_uploads") {
      o.maxUploads = parseInt(name, value, 0, 1000);
    } else if (name == "min_uploads") {
      o.minUploads = parseInt(name, value, 0, 1000);
    } else if (name == "minport") {
      o.minPort = parseInt(name, value, 1, 65535);
    } else if (name == "maxport") {
      o.maxPort = parseInt(name, value, 1, 65535);
    } else if (name == "max_upload_rate") {
      o.maxUploadRate = parseInt(name, value, 0, 1000000);
    } else if (name == "seed") {
      o.seed = parseInt(name, value, 0, 1) != 0;
    } else if (name == "super_seed") {
      o.superSeed = parseInt(name, value, 0, 1) != 0;
    } else if (name == "utp") {
      o.utp = parseInt(name, value, 0, 1) != 0;
    } else if (name == "port_mapping") {
      o.portMapping = parseInt(name, value, 0, 1) != 0;
    } else if (name == "holepunch") {
      o.holePunch = parseInt(name, value, 0, 1) != 0;
    } else if (name == "bind") {
      // A host name would need a look-up; an address says where exactly.
      lt::error_code ec;
      // Only the error code matters here; the parsed address is dropped and the text itself is
      // kept.
      lt::make_address(value, ec);
      if (value.empty() || ec)
        throw EOptionError("bad value for --bind: \"" + value +
                           "\" (an IPv4 or IPv6 address is needed)");
      o.bindAddress = value;
    } else {
      // Only display_interval reaches here, since every other known name has its own branch; a
      // name added to known without a branch would land here too.
      o.displayInterval = parseSeconds(name, value);
    }
  }
  // These checks run after the loop, so --minport and --maxport may come in either order;
  // "--minport 7000" alone throws because maxPort stays 6999.
  if (o.responseFile.empty())
    throw EOptionError("no metainfo file given (--responsefile)");
  if (o.minPort > o.maxPort)
    throw EOptionError("--minport " + std::to_string(o.minPort) + " is above --maxport " +
                       std::to_string(o.maxPort));
  return o;
}

bool usesOutgoingUtp(const EngineOptions &o) {
  // An explicit --utp wins; unset, it follows the role, so --seed 1 alone gives false and neither
  // option gives true.
  return o.utp.value_or(!o.seed);
}

bool usesPortMapping(const EngineOptions &o) {
  // Same rule as uTP: port mapping is off by default only for the seed box.
  return o.portMapping.value_or(!o.seed);
}

bool usesHolePunch(const EngineOptions &o) {
  return o.holePunch.value_or(true);
}

std::string engineUsage() {
  // The defaults listed here repeat the member initializers in EngineOptions.h, so changing one
  // needs the other.
  return "usage: mirel-engine --responsefile <metainfo file> [options]\n"
         "  --saveas <file>             where to save the file (default: its name from the "
         "metainfo)\n"
         "  --check_hashes 0|1          0 trusts data already on disk (default 1)\n"
         "  --max_uploads <n>           peers to upload to at once (default 7)\n"
         "  --min_uploads <n>           peers to keep uploading to (default 4)\n"
         "  --minport <port>            lowest port to listen on (default 6881)\n"
         "  --maxport <port>            highest port to listen on (default 6999)\n"
         "  --max_upload_rate <kB/s>    upload limit, 0 for none (default 0)\n"
         "  --bind <address>            listen and connect from this IPv4 or IPv6 address\n"
         "                              only (default: every address)\n"
         "  --display_interval <s>      seconds between status updates (default 1)\n"
         "  --seed 0|1                  1: seed a complete file as the publisher: every peer\n"
         "                              is unchoked and counts against --max_upload_rate\n"
         "                              (default 0)\n"
         "  --super_seed 0|1            with --seed 1: initial seeding, each piece offered to\n"
         "                              one peer first (default 1 with the seed box's\n"
         "                              libtorrent, which serves every client so; else 0)\n"
         "  --utp 0|1                   1: dial peers over uTP first, TCP when they lack it;\n"
         "                              0: TCP only (default 1, with --seed 1 default 0)\n"
         "  --port_mapping 0|1          1: ask the router (UPnP, NAT-PMP) to forward the\n"
         "                              listen port until the engine ends (default 1, with\n"
         "                              --seed 1 default 0)\n"
         "  --holepunch 0|1             1: offer and use uTP hole punching through a peer\n"
         "                              both sides know (default 1)\n";
}

} // namespace mirel
