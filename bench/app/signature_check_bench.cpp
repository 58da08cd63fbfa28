// What the publisher check adds to the preparation, for a metainfo of about
// 1 MiB served by a web server on loopback. Each round runs the preparation's
// metainfo steps both ways, in turn:
//   unchecked: fetch the metainfo, load it from the file;
//   checked:   fetch the metainfo and its signed statement, read the metainfo
//              once, check the statement (signature, product, SHA-512 of the
//              metainfo, expiry, serial), write the checked bytes back, load
//              them.
// Prints the medians and, last, "signature-check: <checked - unchecked> ms".
//
// usage: signature_check_bench SERVER_ROOT BASE_URL WORK_PARENT [ROUNDS]
#include "app/SignedMetainfo.h"
#include "metainfo/Streams.h"
#include "metainfo/TorrentFile.h"
#include "net/FetchService.h"
#include "platform/FolderFile.h"
#include "platform/PrivateFolder.h"
#include "trust/Signature.h"
#include "trust/Statement.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace mirel;

namespace {

std::string Str(const std::string &s) {
  return std::to_string(s.size()) + ":" + s;
}

// A single-file metainfo whose piece list makes it about `bytes` long.
std::string MakeLargeMetainfo(std::size_t bytes) {
  const std::size_t pieces = bytes / 20;
  std::string hashes(pieces * 20, '\0');
  RAND_bytes(reinterpret_cast<unsigned char *>(hashes.data()), static_cast<int>(hashes.size()));
  const long long pieceLength = 262144;
  return "d8:announce" + Str("http://127.0.0.1:6969/announce") + "4:infod6:lengthi" +
         std::to_string(static_cast<long long>(pieces) * pieceLength) + "e4:name" +
         Str("mirelS.setup.exe") + "12:piece lengthi" + std::to_string(pieceLength) + "e6:pieces" +
         Str(hashes) + "ee";
}

void WriteWhole(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "signature-check: %s\n", what);
  std::exit(1);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SERVER_ROOT BASE_URL WORK_PARENT [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string root = std::string(argv[1]) + "/";
  const std::string base = argv[2];
  const std::string workParent = std::string(argv[3]) + "/";
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 31;
  const std::string metainfoName = "mirelS.setup.exe.torrent";
  const std::string signatureName = metainfoName + ".sig";

  // The publisher: a fresh key, the metainfo and its statement on the server.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const std::string metainfo = MakeLargeMetainfo(1 << 20);
  TStatement statement;
  statement.Product = "mirelS";
  statement.Serial = 1;
  statement.Expires = std::time(nullptr) + 86400;
  statement.MetainfoSha512 = Sha512(metainfo);
  statement.KeyId = "bench";
  const std::string body = StatementBody(statement);
  unsigned char sig[64], pub[32];
  size_t sigSize = sizeof sig, pubSize = sizeof pub;
  if (!key || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sigSize, reinterpret_cast<const unsigned char *>(body.data()),
                     body.size()) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), pub, &pubSize) != 1)
    Fail("could not make a key and sign");
  const std::string publicKey =
      "bench=" + EncodeBase64(std::string(reinterpret_cast<char *>(pub), pubSize));
  WriteWhole(root + metainfoName, metainfo);
  WriteWhole(root + signatureName,
             body + "signature " +
                 EncodeBase64(std::string(reinterpret_cast<char *>(sig), sigSize)) + "\n");

  const TPrivateFolder folder = TPrivateFolder::Open(workParent, "signature-check");
  if (!folder.IsOpen())
    Fail("no private work folder");
  const std::string metainfoPath = folder.Path() + metainfoName;

  // As the run fetches them: escaped, into the private folder.
  TFetchService service;
  const auto fetch = [&](const std::string &name) {
    TFetchRequest request = TFetchRequest::IntoFolder(base + name, folder.Fd(), name);
    request.Escape = true;
    return service.Fetch(request).Ok();
  };
  const auto unchecked = [&] {
    folder.ClearName(metainfoName);
    if (!fetch(metainfoName))
      Fail("the metainfo fetch failed");
    TTorrentFile torrent;
    TFileStream stream(metainfoPath);
    if (!torrent.LoadFromStream(stream))
      Fail("the metainfo does not load");
  };
  const auto checked = [&] {
    folder.ClearName(metainfoName);
    folder.ClearName(signatureName);
    if (!fetch(metainfoName))
      Fail("the metainfo fetch failed");
    if (!fetch(signatureName))
      Fail("the signature fetch failed");
    const TFetchedMetainfo fetched = CheckFetchedMetainfo(
        folder, metainfoName, signatureName, publicKey, folder, "mirelS", std::time(nullptr));
    if (fetched.Trust != TMetainfoTrust::Signed)
      Fail(fetched.Trace.c_str());
    TFileIdentity written;
    if (!WriteFolderFile(folder, metainfoName, fetched.Bytes, written))
      Fail("the checked bytes could not be written");
    TTorrentFile torrent;
    TMemoryStream stream(fetched.Bytes);
    if (!torrent.LoadFromStream(stream))
      Fail("the metainfo does not load");
  };

  // A first round of each warms the page cache and the connection set-up.
  unchecked();
  checked();
  std::vector<double> plain, signedRuns;
  for (int round = 0; round < rounds; ++round) {
    // Each goes first in turn.
    for (int turn = 0; turn < 2; ++turn) {
      const bool doChecked = (round + turn) % 2 == 1;
      const auto t0 = std::chrono::steady_clock::now();
      doChecked ? checked() : unchecked();
      (doChecked ? signedRuns : plain).push_back(Ms(std::chrono::steady_clock::now() - t0));
    }
  }
  unlinkat(folder.Fd(), metainfoName.c_str(), 0);
  unlinkat(folder.Fd(), signatureName.c_str(), 0);
  unlinkat(folder.Fd(), HighestSerialFileName("mirelS").c_str(), 0);
  rmdir(folder.Path().c_str());

  const double plainMs = Median(plain), checkedMs = Median(signedRuns);
  std::printf("metainfo %zu bytes, %d rounds: unchecked %.3f ms, checked %.3f ms (medians)\n",
              metainfo.size(), rounds, plainMs, checkedMs);
  std::printf("signature-check: %.3f ms\n", checkedMs - plainMs);
  return 0;
}
