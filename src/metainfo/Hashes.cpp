/*
 * Hashes byte-string keys and looks them up in THash. THash keeps its records in insertion order
 * and finds them by a linear scan while there are at most ScanLimit of them; after that it uses an
 * open-addressing index probed from SeededKeyHash. Each record stores its KeyHash value, which is
 * compared before the key itself. TObjectHash keeps owned objects in Items, and each record holds
 * the position of its object there, so Put appends an item and a record together.
 */
#include "metainfo/Hashes.h"

#include <algorithm>
#include <random>

namespace mirel {

// Example for key "a": 0x12345670 shifted left by 4 keeps 32 bits, 0x23456700. Adding 0x61 gives
// 0x23456761. Then g is 0x20000000, and OR-ing 0x20 changes nothing, so the result is 0x23456761.
std::uint32_t KeyHash(std::string_view key) {
  if (key.empty())
    throw EHashInvalidKeyError("Key cannot be an empty string");
  std::uint32_t h = 0x12345670;
  for (const char c : key) {
    h = (h << 4) + static_cast<unsigned char>(c);
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0)
      h |= g >> 24; // inclusive OR: the top bits stay set
  }
  return h;
}

namespace {

std::uint64_t Rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  void Absorb(std::uint64_t m) {
    v3 ^= m;
    Round();
    v0 ^= m;
  }
};

struct SipKey {
  std::uint64_t k0, k1;
};

SipKey RandomSipKey() {
  std::random_device device;
  auto word = [&] {
    return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
  };
  return SipKey{word(), word()};
}

std::uint64_t LoadLittle(const unsigned char *p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i)
    m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

} // namespace

std::uint64_t SeededKeyHash(std::string_view key) {
  // Chosen on the first call and kept for the life of the process; a local static is initialized
  // once, even when first calls run concurrently.
  static const SipKey k = RandomSipKey();
  SipState s{k.k0 ^ 0x736f6d6570736575ull, k.k1 ^ 0x646f72616e646f6dull,
             k.k0 ^ 0x6c7967656e657261ull, k.k1 ^ 0x7465646279746573ull};
  const auto *p = reinterpret_cast<const unsigned char *>(key.data());
  const std::size_t n = key.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    s.Absorb(LoadLittle(p + i, 8));
  // The last word holds the 0 to 7 leftover bytes, with the low byte of the length in its top
  // byte; an 11-byte key absorbs one full word, then bytes 8 to 10 together with 11 << 56.
  s.Absorb(LoadLittle(p + i, n - i) | (static_cast<std::uint64_t>(n & 0xff) << 56));
  s.v2 ^= 0xff;
  s.Round();
  s.Round();
  s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

const THashRecord *THash::Find(std::string_view key, std::uint32_t h) const {
  if (Index.empty()) {
    for (const THashRecord &r : Records)
      if (r.Hash == h && r.Key == key)
        return &r;
    return nullptr;
  }
  const std::size_t mask = Index.size() - 1;
  // Index is always a power of two in size (32, then doubled) and at most half full, so masking
  // picks a slot and the probe always reaches a free slot.
  for (std::size_t slot = SeededKeyHash(key) & mask;; slot = (slot + 1) & mask) {
    const std::int32_t i = Index[slot];
    if (i < 0)
      return nullptr;
    if (Records[i].Hash == h && Records[i].Key == key)
      return &Records[i];
  }
}

void THash::IndexRecord(std::int32_t record) {
  const std::size_t mask = Index.size() - 1;
  std::size_t slot = SeededKeyHash(Records[record].Key) & mask;
  while (Index[slot] >= 0)
    slot = (slot + 1) & mask;
  Index[slot] = record;
}

void THash::Reindex(std::size_t slots) {
  Index.assign(slots, -1);
  for (std::size_t i = 0; i < Records.size(); ++i)
    IndexRecord(static_cast<std::int32_t>(i));
}

void THash::AddRecord(std::string_view key, std::uint32_t h, int itemIndex) {
  if (Records.empty())
    Records.reserve(2);
  const auto index = static_cast<std::int32_t>(Records.size());
  Records.push_back(THashRecord{h, itemIndex, std::string(key)});
  if (Index.empty()) {
    // The ninth record ends scan mode: all nine go into 32 slots. The seventeenth then makes 2 *
    // 17 > 32 and doubles the index to 64.
    if (Records.size() > ScanLimit)
      Reindex(4 * ScanLimit);
    return;
  }
  // At most half full, so probe runs stay short.
  if (2 * Records.size() > Index.size())
    Reindex(2 * Index.size());
  else
    IndexRecord(index);
}

bool THash::Contains(std::string_view key) const {
  return Find(key, KeyHash(key)) != nullptr;
}

void THash::Clear() {
  ReleaseAllItems();
  // With Index cleared as well, the table goes back to scanning.
  Records.clear();
  Index.clear();
}

TObject *TObjectHash::Get(std::string_view key) const {
  const THashRecord *rec = Find(key, KeyHash(key));
  if (!rec)
    throw EHashFindError("Key \"" + std::string(key) + "\" not found");
  return Items[rec->ItemIndex].get();
}

TObject *TObjectHash::Lookup(std::string_view key) const {
  const THashRecord *rec = Find(key, KeyHash(key));
  return rec ? Items[rec->ItemIndex].get() : nullptr;
}

void TObjectHash::Put(std::string_view key, std::unique_ptr<TObject> obj) {
  const std::uint32_t h = KeyHash(key);
  if (const THashRecord *rec = Find(key, h)) {
    Items[rec->ItemIndex] = std::move(obj);
    return;
  }
  // Items grows by one: with three items, index is 3 and SetItemCount(4) makes room for it.
  const int index = LastItemIndex() + 1;
  if (Items.empty())
    Items.reserve(4);
  if (LastItemIndex() < index)
    SetItemCount(index + 1);
  Items[index] = std::move(obj);
  AddRecord(key, h, index);
}

void TObjectHash::ReleaseItem(int index) {
  Items[index].reset();
}

// A slot owns its object, so the reference moves rather than being shared.
void TObjectHash::CopyItem(int source, int target) {
  Items[target] = std::move(Items[source]);
}

void TObjectHash::SetItemCount(int count) {
  Items.resize(count);
}

void TObjectHash::ReleaseAllItems() {
  Items.clear();
}

int TObjectHash::LastItemIndex() const {
  return static_cast<int>(Items.size()) - 1;
}

} // namespace mirel
