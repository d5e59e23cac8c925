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

namespace vcl {

// The id of no text (a Null cell).
inline constexpr uint32_t kNullText = 0xFFFFFFFFu;

// Distinct texts, each stored once, with dense ids in the order they came.
// Open addressing over ids keeps the table small (4 bytes a slot).
class TTextPool {
 public:
  TTextPool() { starts_.push_back(0); }

  uint32_t Intern(std::string_view s) { return Add(s, true); }
  // A new id even for a text that is there already (a file's own
  // numbering); Intern then finds the first of them.
  uint32_t Append(std::string_view s) { return Add(s, false); }

  // kNullText when the text is not in the pool.
  uint32_t Find(std::string_view s) const {
    if (slots_.empty()) return kNullText;
    auto h = static_cast<uint32_t>(std::hash<std::string_view>{}(s));
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t slot = slots_[i];
      if (slot == 0) return kNullText;
      if (hashes_[slot - 1] == h && Get(slot - 1) == s) return slot - 1;
    }
  }

  std::string_view Get(uint32_t id) const { return std::string_view(data_).substr(starts_[id], starts_[id + 1] - starts_[id]); }
  void PrefetchStart(uint32_t id) const { __builtin_prefetch(&starts_[id]); }
  void PrefetchText(uint32_t id) const { __builtin_prefetch(data_.data() + starts_[id]); }
  uint32_t Size() const { return static_cast<uint32_t>(starts_.size() - 1); }

 private:
  uint32_t Add(std::string_view s, bool reuse) {
    if ((Size() + 1) * 4 > slots_.size() * 3) Grow();
    auto h = static_cast<uint32_t>(std::hash<std::string_view>{}(s));
    size_t mask = slots_.size() - 1;
    size_t free = SIZE_MAX;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t slot = slots_[i];
      if (slot == 0) {
        free = i;
        break;
      }
      if (hashes_[slot - 1] == h && Get(slot - 1) == s) {
        if (reuse) return slot - 1;
        break;  // indexed already: the new id goes unlisted
      }
    }
    if (data_.size() + s.size() >= kNullText) throw std::length_error("texts of one pool beyond 4 GB");
    uint32_t id = Size();
    data_.append(s);
    starts_.push_back(static_cast<uint32_t>(data_.size()));
    hashes_.push_back(h);
    if (free != SIZE_MAX) slots_[free] = id + 1;
    return id;
  }

  void Grow() {
    size_t cap = slots_.empty() ? 64 : slots_.size() * 2;
    slots_.assign(cap, 0);
    for (uint32_t id = 0; id < Size(); ++id) {
      for (size_t i = hashes_[id] & (cap - 1);; i = (i + 1) & (cap - 1))
        if (slots_[i] == 0) {
          slots_[i] = id + 1;
          break;
        }
    }
  }

  std::string data_;
  std::vector<uint32_t> starts_;  // id -> offset; one more than Size()
  std::vector<uint32_t> hashes_;
  std::vector<uint32_t> slots_;  // id + 1, 0 = free
};

struct TTextColumn {
  std::vector<uint32_t> ids;  // per cell
  TTextPool pool;
};

}  // namespace vcl
