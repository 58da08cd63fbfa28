// The fallback's map of the setup file's pieces: which are right, which
// ranges are missing, and the checks made while a fetch writes the file.
#include "app/PieceMap.h"
#include "metainfo/Streams.h"
#include "metainfo/TorrentFile.h"

#include "metainfomaker.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

// Every piece must match; bytes past the end do not count (the fallback
// cuts them off before the file may be opened).
TEST(PieceMap, EveryPieceMustMatch) {
  mirel::test::Sandbox box;
  std::string content(40000, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7);
  mirel::TTorrentFile meta;
  mirel::TMemoryStream stream(
      mirel::test::MakeMetainfo("setup.bin", content, "http://127.0.0.1:1/announce"));
  ASSERT_TRUE(meta.LoadFromStream(stream));

  std::string flipped = content;
  flipped[20000] ^= 1;
  const std::array<std::pair<std::string, bool>, 5> cases{{
      {content, true},
      {content.substr(0, 39999), false},
      {content + "x", true},
      {flipped, false},
      {"<html>login</html>", false},
  }};
  for (const auto &[bytes, complete] : cases) {
    const std::string path = box.write("f", bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    mirel::TPieceMap map(meta);
    map.CheckFile(fd, {});
    close(fd);
    EXPECT_EQ(map.Complete(), complete) << bytes.size();
  }
}

// The fallback's map of right pieces: holes read as zeros (right only where
// the piece is zeros), a file that ends early lacks the rest, and missing
// neighbours join into one range.
TEST(PieceMap, RightPiecesHolesAndMissingRanges) {
  mirel::test::Sandbox box;
  constexpr size_t Piece = 16384;
  std::string content(5 * Piece + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7 + 1);
  std::fill(content.begin() + Piece, content.begin() + 2 * Piece, '\0'); // piece 1: zeros
  mirel::TTorrentFile meta;
  mirel::TMemoryStream stream(
      mirel::test::MakeMetainfo("setup.bin", content, "http://127.0.0.1:1/announce"));
  ASSERT_TRUE(meta.LoadFromStream(stream));

  // Piece 0 right, 1 and 2 holes (1 is zeros anyway), 3 wrong, 4 and 5 past the end.
  std::string left = content.substr(0, 4 * Piece);
  std::fill(left.begin() + Piece, left.begin() + 3 * Piece, '\0');
  left[3 * Piece + 9] ^= 1;
  const std::string path = box.write("setup.bin", left.substr(0, Piece));
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, left.data() + 3 * Piece, Piece, 3 * Piece), static_cast<ssize_t>(Piece));
    close(fd);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  mirel::TPieceMap map(meta);
  ASSERT_EQ(map.Count(), 6u);
  int asked = 0;
  map.CheckFile(fd, [&] { return ++asked > 0; });
  close(fd);
  EXPECT_EQ(asked, 3); // the other three were hashed on the map's thread
  const std::array<bool, 6> have{true, true, false, false, false, false};
  for (size_t i = 0; i < have.size(); ++i)
    EXPECT_EQ(map.Have(i), have[i]) << i;
  EXPECT_EQ(map.HaveBytes(), 2 * Piece);
  const std::vector<mirel::URLByteRange> ranges = map.MissingRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].First, 2 * Piece);
  EXPECT_EQ(ranges[0].Length, content.size() - 2 * Piece);
  EXPECT_FALSE(map.Complete());
}

// The fallback's checks while a fetch writes the file: pieces queued as
// their bytes arrive are hashed on the map's thread, and the verdicts after
// Settle are those of the finished file, however the bytes arrived.
class PieceQueueTest : public ::testing::Test {
protected:
  void SetUp() override {
    Content.resize(100000);
    for (size_t i = 0; i < Content.size(); ++i)
      Content[i] = static_cast<char>(i * 13 + 5);
    mirel::TMemoryStream stream(
        mirel::test::MakeMetainfo("setup.bin", Content, "http://127.0.0.1:1/announce"));
    ASSERT_TRUE(Meta.LoadFromStream(stream));
    ASSERT_EQ(Meta.Pieces.size(), 7u);
  }

  // Writes the bytes in steps, queueing each piece once its bytes are in;
  // returns how many queued pieces were wrong.
  size_t Arrive(mirel::TPieceMap &map, const std::string &path, const std::string &bytes,
                size_t step) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    size_t next = 0;
    for (size_t off = 0; off < bytes.size(); off += step) {
      const size_t n = std::min(step, bytes.size() - off);
      EXPECT_EQ(pwrite(fd, bytes.data() + off, n, static_cast<off_t>(off)),
                static_cast<ssize_t>(n));
      while (next < map.Count() && map.PieceOffset(next) + map.PieceSize(next) <= off + n)
        map.Queue(fd, next++);
    }
    const size_t wrong = map.Settle();
    close(fd);
    return wrong;
  }

  mirel::test::Sandbox Box;
  std::string Content;
  mirel::TTorrentFile Meta;
};

TEST_F(PieceQueueTest, VerdictsAfterArrivalInSteps) {
  std::string flippedFirst = Content;
  flippedFirst[10] ^= 1;
  std::string flippedLast = Content;
  flippedLast.back() ^= 1;
  struct Case {
    std::string bytes;
    size_t step;
    size_t wrong;
    size_t have;
  };
  const std::array<Case, 6> cases{{
      {Content, 1000, 0, 7},
      {Content, 16384, 0, 7}, // one piece a step
      {Content, 100000, 0, 7},
      {flippedFirst, 5000, 1, 6},
      {flippedLast, 5000, 1, 6},
      {Content.substr(0, 99999), 5000, 0, 6}, // the last piece never arrives
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes.size()) + " in steps of " + std::to_string(c.step));
    mirel::TPieceMap map(Meta);
    EXPECT_EQ(Arrive(map, Box.file("setup.bin"), c.bytes, c.step), c.wrong);
    EXPECT_EQ(map.HaveCount(), c.have);
    EXPECT_EQ(map.Complete(), c.have == 7);
  }
}

TEST_F(PieceQueueTest, DroppedWithoutSettleEndsItsWorker) {
  // A fetch that is aborted leaves pieces queued; the map going away must
  // neither hang nor touch the file.
  const std::string path = Box.write("setup.bin", Content.substr(0, 40000));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    mirel::TPieceMap map(Meta);
    for (size_t piece = 0; piece < map.Count(); ++piece)
      map.Queue(fd, piece);
  }
  close(fd);
  EXPECT_EQ(mirel::test::readFile(path).size(), 40000u);
}

TEST_F(PieceQueueTest, LayoutThatCannotProveTheContentHasNoRightPiece) {
  const std::string path = Box.write("setup.bin", Content);
  auto layout = [&](int64_t total, int32_t pieceLength, size_t pieces) {
    auto meta = std::make_unique<mirel::TTorrentFile>();
    meta->TotalLength = total;
    meta->PieceLength = pieceLength;
    meta->Pieces.assign(Meta.Pieces.begin(), Meta.Pieces.begin() + static_cast<long>(pieces));
    return meta;
  };
  struct Case {
    int64_t total;
    int32_t pieceLength;
    size_t pieces;
    size_t have;
  };
  const std::array<Case, 3> cases{{
      {100000, 16384, 7, 7},
      {100000, 16384, 6, 0}, // a piece short
      {100000, 0, 7, 0},
  }};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const Case &c : cases) {
    const auto meta = layout(c.total, c.pieceLength, c.pieces);
    mirel::TPieceMap map(*meta);
    map.CheckFile(fd, {});
    EXPECT_EQ(map.HaveCount(), c.have) << c.pieces << " pieces of " << c.pieceLength;
    EXPECT_EQ(map.Complete(), c.have == c.pieces);
  }
  close(fd);
}
