// Loading a metainfo file that carries 100,000 extra dictionary keys which
// all fall into one bucket of KeyHash, against the same file with ordinary
// keys of the same count and lengths: a file made to collide must not load
// much slower than an ordinary one.
#include "metainfo/Hashes.h"
#include "metainfo/TorrentFile.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t ExtraKeys = 100000;
constexpr std::size_t KeyLength = 8;
constexpr int Bucket = 120;

std::string S(const std::string &s) {
  std::string out = std::to_string(s.size());
  out += ':';
  return out += s;
}

// Keys of small letters in sorted order, as a writer would sort them; with
// collide set only those whose KeyHash falls into Bucket.
std::vector<std::string> Keys(bool collide) {
  std::vector<std::string> keys;
  std::string key(KeyLength, 'a');
  for (std::uint64_t n = 0; keys.size() < ExtraKeys; ++n) {
    std::uint64_t v = n;
    for (std::size_t i = KeyLength; i-- > 0; v /= 26)
      key[i] = static_cast<char>('a' + v % 26);
    if (!collide || static_cast<int>(mirel::KeyHash(key) & mirel::THash::BucketMask) == Bucket)
      keys.push_back(key);
  }
  return keys;
}

std::string Torrent(bool collide) {
  std::string extra;
  for (const std::string &key : Keys(collide))
    extra += S(key) + "i1e";
  const std::string info = "d6:lengthi1048576e4:name" + S("mirelS.setup.exe") +
                           "12:piece lengthi262144e6:pieces" + S(std::string(80, 'p')) + "e";
  return "d8:announce" + S("http://127.0.0.1:6969/announce") + "4:info" + info + extra + "e";
}

void Load(benchmark::State &state, const std::string &bytes) {
  for (auto _ : state) {
    mirel::TMemoryStream stream(bytes);
    mirel::TTorrentFile torrent;
    if (!torrent.LoadFromStream(stream) || torrent.TotalLength != 1048576)
      state.SkipWithError("load failed");
    benchmark::DoNotOptimize(torrent.InfoHash.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_LoadCollidingKeys(benchmark::State &state) {
  static const std::string bytes = Torrent(true);
  Load(state, bytes);
}
BENCHMARK(BM_LoadCollidingKeys)->Unit(benchmark::kMillisecond);

void BM_LoadOrdinaryKeys(benchmark::State &state) {
  static const std::string bytes = Torrent(false);
  Load(state, bytes);
}
BENCHMARK(BM_LoadOrdinaryKeys)->Unit(benchmark::kMillisecond);

} // namespace
