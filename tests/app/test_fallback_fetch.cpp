// Fetching the setup file's missing pieces, against a source that serves
// what each case asks for into a real file: which ranges are asked for, what
// each attempt comes to, and what the file holds after it.
#include "app/FallbackFetch.h"
#include "metainfo/Streams.h"
#include "metainfo/TorrentFile.h"

#include "metainfomaker.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using mirel::TFallbackFetch;
using mirel::URLByteRange;
using Outcome = mirel::TFallbackFetch::TOutcome;

namespace {

constexpr size_t Piece = 16384;

// Serves Body: the asked range (or, ignoring ranges, the whole body), in
// steps, stopping after Cut bytes of a fetch when Cut is set, and failing
// then. Records what was asked.
class FakeSource : public mirel::IRangeSource {
public:
  bool FetchRange(int fd, URLByteRange &range, uint64_t /*shownBase*/,
                  const std::function<void(uint64_t)> &onBytes, std::string &error) override {
    Asked.push_back({range.First, range.Length});
    if (IgnoreRanges)
      range.WholeBody = true;
    const uint64_t first = IgnoreRanges ? 0 : range.First;
    const uint64_t length = IgnoreRanges ? Body.size() : range.Length;
    uint64_t sent = 0;
    while (sent < length) {
      if (Cut != 0 && sent >= Cut) {
        error = "cut";
        return false;
      }
      const uint64_t n = std::min<uint64_t>(Step, length - sent);
      if (pwrite(fd, Body.data() + first + sent, n, static_cast<off_t>(first + sent)) !=
          static_cast<ssize_t>(n)) {
        error = "write";
        return false;
      }
      sent += n;
      if (!SilentWhole)
        onBytes(sent);
      if (CloseAfter != nullptr)
        *CloseAfter = true;
    }
    return true;
  }

  std::string Body;
  bool IgnoreRanges = false;
  bool SilentWhole = false; // the body arrives without a notification
  uint64_t Cut = 0;
  uint64_t Step = 5000;
  bool *CloseAfter = nullptr;
  std::vector<std::pair<uint64_t, uint64_t>> Asked;
};

class FallbackFetchTest : public ::testing::Test {
protected:
  void SetUp() override {
    Content.resize(6 * Piece + 1000);
    for (size_t i = 0; i < Content.size(); ++i)
      Content[i] = static_cast<char>(i * 11 + 3);
    mirel::TMemoryStream stream(
        mirel::test::MakeMetainfo("setup.bin", Content, "http://127.0.0.1:1/announce", Piece));
    ASSERT_TRUE(Meta.LoadFromStream(stream));
    ASSERT_EQ(Meta.Pieces.size(), 7u);
    Dir = open(Box.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(Dir, 0);
    Source.Body = Content;
  }
  void TearDown() override { close(Dir); }

  std::string File() const { return mirel::test::readFile(Box.file("setup.bin")); }

  mirel::test::Sandbox Box;
  std::string Content;
  mirel::TTorrentFile Meta;
  int Dir = -1;
  bool Closing = false;
  FakeSource Source;
};

} // namespace

TEST_F(FallbackFetchTest, AnEmptyFolderGetsTheWholeFileInOneRange) {
  TFallbackFetch fetch(Meta, Closing, {});
  uint64_t checked = 99;
  EXPECT_EQ(fetch.Attempt(Dir, "setup.bin", Source, [&](uint64_t have) { checked = have; }),
            Outcome::Complete);
  EXPECT_EQ(checked, 0u);
  ASSERT_EQ(Source.Asked.size(), 1u);
  EXPECT_EQ(Source.Asked[0], std::make_pair(uint64_t{0}, uint64_t{Content.size()}));
  EXPECT_EQ(File(), Content);
}

// What the engine left is kept: only the missing or wrong pieces are
// fetched, neighbours joined, and a stale tail past the end is cut.
TEST_F(FallbackFetchTest, OnlyWhatIsMissingOrWrongIsFetched) {
  std::string left = Content + "stale tail of an older release";
  std::fill(left.begin() + 2 * Piece, left.begin() + 4 * Piece, '\0'); // pieces 2, 3 missing
  left[5 * Piece + 7] ^= 1;                                            // piece 5 wrong
  Box.write("setup.bin", left);
  TFallbackFetch fetch(Meta, Closing, {});
  uint64_t checked = 0;
  EXPECT_EQ(fetch.Attempt(Dir, "setup.bin", Source, [&](uint64_t have) { checked = have; }),
            Outcome::Complete);
  EXPECT_EQ(checked, 3 * Piece + 1000); // pieces 0, 1, 4 and the short last one
  const std::vector<std::pair<uint64_t, uint64_t>> asked{{2 * Piece, 2 * Piece},
                                                         {5 * Piece, Piece}};
  EXPECT_EQ(Source.Asked, asked);
  EXPECT_EQ(File(), Content);
}

TEST_F(FallbackFetchTest, AttemptsAddUpAndWrongBytesFail) {
  TFallbackFetch fetch(Meta, Closing, {});
  // Cut after three pieces: new right pieces, so progress.
  Source.Cut = 3 * Piece;
  EXPECT_EQ(fetch.Attempt(Dir, "setup.bin", Source), Outcome::Progress);
  ASSERT_NE(fetch.Pieces(), nullptr);
  EXPECT_EQ(fetch.Pieces()->HaveCount(), 3u);
  // The server's bytes are wrong for piece 4: a wrong piece fails the attempt,
  // though others came right.
  Source.Cut = 0;
  Source.Body[4 * Piece + 1] ^= 1;
  EXPECT_EQ(fetch.Attempt(Dir, "setup.bin", Source), Outcome::Failed);
  EXPECT_EQ(fetch.Pieces()->HaveCount(), 6u);
  // Nothing new at all: failed.
  EXPECT_EQ(fetch.Attempt(Dir, "setup.bin", Source), Outcome::Failed);
  // A mended server: only piece 4 is asked for, and the file is whole.
  Source.Body = Content;
  Source.Asked.clear();
  EXPECT_EQ(fetch.Attempt(Dir, "setup.bin", Source), Outcome::Complete);
  const std::vector<std::pair<uint64_t, uint64_t>> asked{{4 * Piece, Piece}};
  EXPECT_EQ(Source.Asked, asked);
  EXPECT_EQ(File(), Content);
}

// A server that ignores ranges sends the whole body from the start: every
// piece is checked against it, also when it came without a notification,
// and a body cut short leaves the pieces it did not reach as they now are.
TEST_F(FallbackFetchTest, ServerThatIgnoresRanges) {
  struct Case {
    const char *name;
    bool silent;
    uint64_t cut;
    Outcome outcome;
    size_t have;
  };
  const std::array<Case, 4> cases{{
      {"whole body", false, 0, Outcome::Complete, 7},
      {"whole body, no notification", true, 0, Outcome::Complete, 7},
      {"cut inside the second piece: nothing new", false, Piece, Outcome::Failed, 2},
      {"cut inside the sixth piece", false, 5 * Piece, Outcome::Progress, 6},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces 0 and 6 are in place; the rest is missing.
    std::string left(Content.size(), '\0');
    std::copy_n(Content.begin(), Piece, left.begin());
    std::copy(Content.begin() + 6 * Piece, Content.end(), left.begin() + 6 * Piece);
    Box.write("setup.bin", left);
    FakeSource source;
    source.Body = Content;
    source.IgnoreRanges = true;
    source.SilentWhole = c.silent;
    source.Cut = c.cut;
    TFallbackFetch fetch(Meta, Closing, {});
    EXPECT_EQ(fetch.Attempt(Dir, "setup.bin", source), c.outcome);
    EXPECT_EQ(fetch.Pieces()->HaveCount(), c.have);
    // The whole body stops the attempt: one request, not one per range.
    EXPECT_EQ(source.Asked.size(), 1u);
  }
}

TEST_F(FallbackFetchTest, ClosingAbortsTheAttempt) {
  TFallbackFetch fetch(Meta, Closing, {});
  Source.CloseAfter = &Closing;
  EXPECT_EQ(fetch.Attempt(Dir, "setup.bin", Source), Outcome::Aborted);
  // Closing before the fetches begin asks nothing.
  TFallbackFetch again(Meta, Closing, {});
  FakeSource idle;
  idle.Body = Content;
  EXPECT_EQ(again.Attempt(Dir, "setup.bin", idle), Outcome::Aborted);
  EXPECT_TRUE(idle.Asked.empty());
}

TEST_F(FallbackFetchTest, NamesAndFilesItWillNotUse) {
  ASSERT_EQ(mkdir(Box.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(Box.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(Box.file("elsewhere").c_str(), Box.file("link").c_str()), 0);
  for (const char *name : {"", "..", "../setup.bin", "a/b", "folder", "fifo", "link"}) {
    TFallbackFetch fetch(Meta, Closing, {});
    EXPECT_EQ(fetch.Attempt(Dir, name, Source), Outcome::Failed) << name;
  }
  EXPECT_TRUE(Source.Asked.empty());
  EXPECT_FALSE(std::filesystem::exists(Box.file("elsewhere")));
  TFallbackFetch fetch(Meta, Closing, {});
  EXPECT_EQ(fetch.Attempt(-1, "setup.bin", Source), Outcome::Failed);
}
