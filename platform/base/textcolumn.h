// A dictionary-encoded text column: each distinct text stored once, every
// cell holding the id of its text. Datasets and grids keep their text in
// it, and a grid filled from a dataset shares the dataset's column rather
// than building a second one (a shared column is copied before a write).
// The pool alone is also the workbook's string table (platform/xls), so it
// needs nothing but the standard library.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The id of no text (a Null cell).
inline constexpr uint32_t kNullText = 0xFFFFFFFFu;

// Distinct texts, each stored once, with dense ids in the order they came.
// Open addressing over ids keeps the table small (4 bytes a slot).
class TTextPool {
 public:
  TTextPool() { starts_.push_back(0); }

  uint32_t Intern(std::string_view s) {
    Index();
    const auto h = Hash(s);
    const size_t at = Probe(s, h);
    if (slots_[at] != 0) return slots_[at] - 1;
    const uint32_t id = Store(s);
    hashes_.push_back(h);
    slots_[at] = id + 1;
    return id;
  }
  // A new id even for a text that is there already (a file's own
  // numbering); Intern and Find then give the first of them. Listed for
  // lookups only when the next one comes.
  uint32_t Append(std::string_view s) { return Store(s); }

  // kNullText when the text is not in the pool.
  uint32_t Find(std::string_view s) const {
    Index();
    if (slots_.empty()) return kNullText;
    const uint32_t slot = slots_[Probe(s, Hash(s))];
    return slot == 0 ? kNullText : slot - 1;
  }

  std::string_view Get(uint32_t id) const { return std::string_view(data_).substr(starts_[id], starts_[id + 1] - starts_[id]); }
  void PrefetchStart(uint32_t id) const { __builtin_prefetch(&starts_[id]); }
  void PrefetchText(uint32_t id) const { __builtin_prefetch(data_.data() + starts_[id]); }
  uint32_t Size() const { return static_cast<uint32_t>(starts_.size() - 1); }

 private:
  static uint32_t Hash(std::string_view s) { return static_cast<uint32_t>(std::hash<std::string_view>{}(s)); }

  uint32_t Store(std::string_view s) {
    if (data_.size() + s.size() >= kNullText) throw std::length_error("texts of one pool beyond 4 GB");
    data_.append(s);
    starts_.push_back(static_cast<uint32_t>(data_.size()));
    return Size() - 1;
  }

  // The slot holding `s`, or the free slot where it would go; grows the
  // table first so that one more entry fits.
  size_t Probe(std::string_view s, uint32_t h) const {
    if ((hashes_.size() + 1) * 4 > slots_.size() * 3) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint32_t slot = slots_[i];
      if (slot == 0 || (hashes_[slot - 1] == h && Get(slot - 1) == s)) return i;
    }
  }

  // Lists the appended texts; a repeat stays unlisted.
  void Index() const {
    for (auto id = static_cast<uint32_t>(hashes_.size()); id < Size(); ++id) {
      const std::string_view s = Get(id);
      const auto h = Hash(s);
      const size_t at = Probe(s, h);
      hashes_.push_back(h);
      if (slots_[at] == 0) slots_[at] = id + 1;
    }
  }

  void Grow() const {
    const size_t cap = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<uint32_t> fresh(cap, 0);
    for (uint32_t id = 0; id < hashes_.size(); ++id) {
      for (size_t i = hashes_[id] & (cap - 1);; i = (i + 1) & (cap - 1)) {
        if (fresh[i] == 0) {
          fresh[i] = id + 1;
          break;
        }
        if (hashes_[fresh[i] - 1] == hashes_[id] && Get(fresh[i] - 1) == Get(id)) break;  // a repeat
      }
    }
    slots_ = std::move(fresh);
  }

  std::string data_;
  std::vector<uint32_t> starts_;  // id -> offset; one more than Size()
  // Lookups, brought up to date by the next lookup after an Append.
  mutable std::vector<uint32_t> hashes_;  // of ids [0, hashes_.size())
  mutable std::vector<uint32_t> slots_;   // id + 1, 0 = free
};

struct TTextColumn {
  std::vector<uint32_t> ids;  // per cell
  TTextPool pool;
};

}  // namespace base
