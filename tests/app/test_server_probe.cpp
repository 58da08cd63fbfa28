// Measuring the download server while the engine runs: ranges of the setup
// file from its end backwards, their whole pieces joined to the file later,
// and a rate that a server's first burst does not inflate. Against nginx on
// loopback.
#include "app/ServerProbe.h"
#include "metainfo/Streams.h"
#include "metainfo/TorrentFile.h"
#include "platform/FileHandle.h"

#include "httpservers.h"
#include "metainfomaker.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mirel::test {
namespace {

constexpr size_t Piece = 256 * 1024;

class ServerProbeTest : public ::testing::Test {
protected:
  void SetUp() override {
    Content.resize(22 * Piece - Piece / 2); // the last piece is short
    for (size_t i = 0; i < Content.size(); ++i)
      Content[i] = static_cast<char>(i * 31 + 7);
    Root.write("setup.bin", Content);
    TMemoryStream stream(
        MakeMetainfo("setup.bin", Content, "http://127.0.0.1:1/announce", static_cast<int>(Piece)));
    ASSERT_TRUE(Meta.LoadFromStream(stream));
    Dir = open(Work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(Dir, 0);
  }
  void TearDown() override { close(Dir); }

  // The engine's file as it starts: as long as the content, all of it a
  // hole, open for writing.
  int ZeroFile() {
    const int fd =
        open(Work.file("setup.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(Content.size())) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  Sandbox Root, Work;
  std::string Content;
  TTorrentFile Meta;
  int Dir = -1;
};

TEST_F(ServerProbeTest, RangesFromTheEndJoinTheFileAtTheirOffsets) {
  NginxServer server(Root.path().string());
  TServerProbe probe(Meta);
  EXPECT_GT(probe.Measure(server.url("setup.bin"), Dir, "side", -1, nullptr), 0);
  EXPECT_GT(probe.Measure(server.url("setup.bin"), Dir, "side", -1, nullptr), 0);
  // Four pieces a measurement, the short last one counted whole.
  const uint64_t first = 22 * Piece - Piece - 7 * Piece;
  EXPECT_EQ(probe.Fetched(), Content.size() - first);
  const std::vector<ServedRequest> asked = server.requests("/setup.bin");
  ASSERT_EQ(asked.size(), 2u) << server.accessLog();
  for (const ServedRequest &request : asked)
    EXPECT_EQ(request.status, 206);

  const FileHandle file(ZeroFile());
  ASSERT_GE(file.Fd, 0);
  EXPECT_EQ(probe.CopyInto(Dir, "side", file.Fd), Content.size() - first);
  const std::string after = readFile(Work.file("setup.bin"));
  ASSERT_EQ(after.size(), Content.size());
  EXPECT_TRUE(after.compare(first, std::string::npos, Content, first) == 0);
  EXPECT_EQ(after.find_first_not_of('\0'), first); // nothing before it is touched
}

// A server that ignores ranges sends the whole file, more than a
// measurement takes: it is not measured (no rate), and nothing joins the
// file.
TEST_F(ServerProbeTest, AServerThatIgnoresRangesIsNotMeasured) {
  NginxOptions options;
  options.serverLines = "    max_ranges 0;";
  NginxServer server(Root.path().string(), options);
  TServerProbe probe(Meta);
  EXPECT_EQ(probe.Measure(server.url("setup.bin"), Dir, "side", -1, nullptr), 0);
  EXPECT_EQ(probe.Fetched(), 0u);
  const FileHandle file(ZeroFile());
  ASSERT_GE(file.Fd, 0);
  EXPECT_EQ(probe.CopyInto(Dir, "side", file.Fd), 0u);
  EXPECT_EQ(readFile(Work.file("setup.bin")).find_first_not_of('\0'), std::string::npos);
}

// The engine's file tells which pieces it has not begun: holes of a sparse
// file. A measurement ends at the last of them, and only into holes does
// what it fetched join the file; what the engine wrote stays.
TEST_F(ServerProbeTest, PiecesTheEngineHasNotBegunAreMeasured) {
  NginxServer server(Root.path().string());
  // The engine has written pieces 19 to 21 and 12 to 13 (with a wrong byte
  // in 12: the fallback's check decides on it, not the measurement).
  std::string engineBytes = Content;
  engineBytes[12 * Piece + 5] ^= 1;
  const int engine = ZeroFile();
  ASSERT_GE(engine, 0);
  for (const auto &[from, to] : {std::pair<size_t, size_t>{19, 22}, {12, 14}}) {
    const size_t end = std::min(Content.size(), to * Piece);
    ASSERT_EQ(pwrite(engine, engineBytes.data() + from * Piece, end - from * Piece,
                     static_cast<off_t>(from * Piece)),
              static_cast<ssize_t>(end - from * Piece));
  }
  TServerProbe probe(Meta);
  EXPECT_GT(probe.Measure(server.url("setup.bin"), Dir, "side", engine, nullptr), 0);
  EXPECT_EQ(probe.Fetched(), 4 * Piece); // pieces 15 to 18
  EXPECT_GT(probe.Measure(server.url("setup.bin"), Dir, "side", engine, nullptr), 0);
  EXPECT_EQ(probe.Fetched(), 8 * Piece); // pieces 11 to 14, ending at the hole 14
  const std::vector<ServedRequest> asked = server.requests("/setup.bin");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].bodyBytes, 4 * Piece);
  EXPECT_EQ(asked[1].bodyBytes, 4 * Piece);

  EXPECT_EQ(probe.CopyInto(Dir, "side", engine), 6 * Piece); // 11 and 14 to 18
  close(engine);
  const std::string after = readFile(Work.file("setup.bin"));
  EXPECT_TRUE(after.compare(11 * Piece, std::string::npos, engineBytes, 11 * Piece) == 0);
  EXPECT_EQ(after.find_first_not_of('\0'), 11 * Piece);
}

// nginx lets out a second's worth at once before it holds a connection to
// its rate; the rate taken over the later half of the measurement is the
// held one, not the burst's.
TEST_F(ServerProbeTest, AThrottledServerIsMeasuredAtItsRateNotItsBurst) {
  NginxOptions options;
  options.serverLines = "    limit_rate 256k;";
  NginxServer server(Root.path().string(), options);
  TServerProbe probe(Meta);
  const double rate = probe.Measure(server.url("setup.bin"), Dir, "side", -1, nullptr);
  EXPECT_LT(rate, 2 * 256 * 1024.0);
  EXPECT_GT(rate, 256 * 1024.0 / 4);
}

} // namespace
} // namespace mirel::test
