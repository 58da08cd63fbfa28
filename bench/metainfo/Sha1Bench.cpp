// SHA-1 throughput on 64 MiB: TSHA1 against OpenSSL's SHA1.
#include "metainfo/MessageDigests.h"

#include "pattern.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

namespace {

const std::string &Data() {
  // 64u << 20 is 67,108,864 bytes, built on first call and shared by both benchmarks.
  static const std::string data = mirel::test::Pattern(64u << 20, 2463534242u);
  return data;
}

void BM_Sha1Ours(benchmark::State &state) {
  const std::string &data = Data();
  // Arg 0 forbids the SHA instructions; this setting is global.
  mirel::detail::SetSha1HardwareAllowed(state.range(0) != 0);
  for (auto _ : state) {
    mirel::TSHA1 sha;
    sha.UpdateText(data);
    sha.Finish();
    benchmark::DoNotOptimize(sha.Digest().data());
  }
  // Restored before the next benchmark, so a run with arg 0 leaves no benchmark on the portable
  // path.
  mirel::detail::SetSha1HardwareAllowed(true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  // The label tells what actually ran: arg 1 on a processor without the SHA instructions reports
  // "portable".
  state.SetLabel(state.range(0) && mirel::detail::Sha1HardwareAvailable() ? "SHA instructions"
                                                                          : "portable");
}
// 1: the SHA instructions where the processor has them; 0: the portable code.
BENCHMARK(BM_Sha1Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Sha1OpenSsl(benchmark::State &state) {
  const std::string &data = Data();
  for (auto _ : state) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // One call does init, update and final over the whole buffer.
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha1OpenSsl)->Unit(benchmark::kMillisecond);

} // namespace
