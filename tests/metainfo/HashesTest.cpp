#include "metainfo/Hashes.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

using namespace mirel;

namespace {

// Counts its releases, to prove each stored object is released exactly once.
struct Tracked : TObject {
  Tracked(int &released, int id) : Released(released), Id(id) {}
  ~Tracked() override { ++Released; }
  int &Released;
  int Id;
};

int IdOf(const TObjectHash &h, std::string_view key) {
  return dynamic_cast<const Tracked &>(*h.Get(key)).Id;
}

template <class E, class F> std::string MessageOf(F &&f) {
  try {
    f();
  } catch (const E &e) {
    return e.what();
  }
  return "(no exception)";
}

} // namespace

TEST(Hashes, KeyHashValues) {
  struct Case {
    std::string key;
    std::uint32_t hash;
    int bucket;
  };
  static const std::array<Case, 5> cases{{
      {"abc", 0x456767C3, 67},
      {"info", 0x567704DF, 95},
      {"announce", 0x85670695, 21},
      {"a", 0x23456761, 97},
      {std::string("\xff", 1), 0x234567FF, 127},
  }};
  for (const auto &c : cases) {
    EXPECT_EQ(KeyHash(c.key), c.hash) << c.key;
    EXPECT_EQ(static_cast<int>(KeyHash(c.key) & THash::BucketMask), c.bucket) << c.key;
  }
  EXPECT_EQ(THash::BucketCount, 128);
}

TEST(Hashes, EmptyKeyIsRefusedEverywhere) {
  TObjectHash h;
  int released = 0;
  const std::string msg = "Key cannot be an empty string";
  EXPECT_EQ(MessageOf<EHashInvalidKeyError>([&] { KeyHash(""); }), msg);
  EXPECT_EQ(MessageOf<EHashInvalidKeyError>([&] { h.Contains(""); }), msg);
  EXPECT_EQ(MessageOf<EHashInvalidKeyError>([&] { h.Get(""); }), msg);
  EXPECT_EQ(
      MessageOf<EHashInvalidKeyError>([&] { h.Put("", std::make_unique<Tracked>(released, 1)); }),
      msg);
  EXPECT_EQ(released, 1); // the refused object was not leaked
  EXPECT_TRUE(h.Items.empty());
  // Both are EHashError, and that is an Exception.
  EXPECT_THROW(h.Get(""), EHashError);
  EXPECT_THROW(h.Get("x"), Exception);
}

TEST(Hashes, GetOfAbsentKey) {
  TObjectHash h;
  EXPECT_EQ(MessageOf<EHashFindError>([&] { h.Get("foo"); }), "Key \"foo\" not found");
}

TEST(Hashes, PutReplacesAndReleases) {
  int released = 0;
  {
    TObjectHash h;
    h.Put("k", std::make_unique<Tracked>(released, 1));
    h.Put("K", std::make_unique<Tracked>(released, 2));
    h.Put("k", std::make_unique<Tracked>(released, 3));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(IdOf(h, "k"), 3);
    EXPECT_EQ(IdOf(h, "K"), 2);
    EXPECT_EQ(h.Items.size(), 2u); // the replaced key kept its slot
  }
  EXPECT_EQ(released, 3);
}

TEST(Hashes, ManyKeysSameBucketAndSlotsInOrder) {
  int released = 0;
  TObjectHash h;
  // 2000 keys: many share buckets, so chains are long and ordered.
  for (int i = 0; i < 2000; ++i)
    h.Put("key" + std::to_string(i), std::make_unique<Tracked>(released, i));
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(IdOf(h, "key" + std::to_string(i)), i);
    ASSERT_EQ(dynamic_cast<Tracked &>(*h.Items[i]).Id, i); // n-th key in slot n-1
  }
  EXPECT_FALSE(h.Contains("key2000"));
  h.Clear();
  EXPECT_EQ(released, 2000);
  EXPECT_FALSE(h.Contains("key0"));
  h.Put("again", std::make_unique<Tracked>(released, 7));
  EXPECT_EQ(dynamic_cast<Tracked &>(*h.Items.at(0)).Id, 7); // numbering restarts at 0
  EXPECT_EQ(IdOf(h, "again"), 7);
}

TEST(Hashes, RaisingCallLeavesTableUnchanged) {
  int released = 0;
  TObjectHash h;
  h.Put("a", std::make_unique<Tracked>(released, 1));
  EXPECT_THROW(h.Get("b"), EHashFindError);
  EXPECT_THROW(h.Put("", std::make_unique<Tracked>(released, 2)), EHashInvalidKeyError);
  EXPECT_EQ(IdOf(h, "a"), 1);
  EXPECT_EQ(h.Items.size(), 1u);
}

namespace {

// Up to count distinct keys of the given length whose KeyHash falls into bucket.
std::vector<std::string> KeysOfBucket(int bucket, std::size_t count, std::size_t length) {
  std::vector<std::string> keys;
  std::string key(length, 'a');
  std::uint64_t combinations = 1;
  for (std::size_t i = 0; i < length && combinations < (1ull << 40); ++i)
    combinations *= 26;
  for (std::uint64_t n = 0; keys.size() < count && n < combinations; ++n) {
    std::uint64_t v = n;
    for (std::size_t i = length; i-- > 0; v /= 26)
      key[i] = static_cast<char>('a' + v % 26);
    if (static_cast<int>(KeyHash(key) & THash::BucketMask) == bucket)
      keys.push_back(key);
  }
  return keys;
}

} // namespace

// Keys made to share one bucket, at table sizes around the points where the
// table changes how it keeps its index: every key is found with its own
// object, slots follow insertion order, absent keys of the same bucket are
// not found, a replacement keeps one entry.
TEST(Hashes, CollidingKeysShareOneBucket) {
  struct Case {
    int bucket;
    std::size_t count;
    std::size_t length;
  };
  // Keys of small letters fall into few buckets of KeyHash anyway.
  static const std::array<Case, 6> cases{{
      {85, 8, 4},
      {85, 9, 4},
      {100, 17, 5},
      {117, 33, 6},
      {120, 1000, 8},
      {117, 20000, 6},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE("bucket " + std::to_string(c.bucket) + ", " + std::to_string(c.count) + " keys");
    const std::vector<std::string> keys = KeysOfBucket(c.bucket, c.count + 50, c.length);
    ASSERT_EQ(keys.size(), c.count + 50);
    int released = 0;
    {
      TObjectHash h;
      for (std::size_t i = 0; i < c.count; ++i)
        h.Put(keys[i], std::make_unique<Tracked>(released, static_cast<int>(i)));
      ASSERT_EQ(h.Items.size(), c.count);
      for (std::size_t i = 0; i < c.count; ++i) {
        ASSERT_TRUE(h.Contains(keys[i])) << keys[i];
        ASSERT_EQ(IdOf(h, keys[i]), static_cast<int>(i)) << keys[i];
        ASSERT_EQ(dynamic_cast<Tracked &>(*h.Items[i]).Id, static_cast<int>(i));
      }
      for (std::size_t i = c.count; i < keys.size(); ++i) {
        ASSERT_FALSE(h.Contains(keys[i])) << keys[i];
        ASSERT_EQ(h.Lookup(keys[i]), nullptr) << keys[i];
        ASSERT_THROW(h.Get(keys[i]), EHashFindError) << keys[i];
      }
      // Replacing the first and the last key: one entry each, same slot.
      h.Put(keys.front(), std::make_unique<Tracked>(released, -1));
      h.Put(keys[c.count - 1], std::make_unique<Tracked>(released, -2));
      EXPECT_EQ(released, 2);
      EXPECT_EQ(h.Items.size(), c.count);
      EXPECT_EQ(IdOf(h, keys.front()), -1);
      EXPECT_EQ(IdOf(h, keys[c.count - 1]), -2);
      EXPECT_EQ(dynamic_cast<Tracked &>(*h.Items[c.count - 1]).Id, -2);

      h.Clear();
      EXPECT_EQ(released, static_cast<int>(c.count) + 2);
      for (std::size_t i = 0; i < c.count; ++i)
        ASSERT_FALSE(h.Contains(keys[i]));
      // After a clear the table fills again from slot 0.
      for (std::size_t i = 0; i < c.count; ++i)
        h.Put(keys[c.count - 1 - i], std::make_unique<Tracked>(released, static_cast<int>(i)));
      for (std::size_t i = 0; i < c.count; ++i)
        ASSERT_EQ(IdOf(h, keys[c.count - 1 - i]), static_cast<int>(i));
    }
    EXPECT_EQ(released, 2 * static_cast<int>(c.count) + 2);
  }
}

// The second hash is keyed: equal keys agree, and it does not follow
// KeyHash (keys of one bucket spread over many values).
TEST(Hashes, SeededKeyHashSpreadsOneBucket) {
  const std::vector<std::string> keys = KeysOfBucket(117, 4096, 6);
  ASSERT_EQ(keys.size(), 4096u);
  std::set<std::uint64_t> low;
  for (const std::string &k : keys) {
    ASSERT_EQ(SeededKeyHash(k), SeededKeyHash(std::string(k)));
    low.insert(SeededKeyHash(k) & 4095);
  }
  // 4096 keys over 4096 values: a uniform hash leaves about 63% in use.
  EXPECT_GT(low.size(), 2300u);
}
