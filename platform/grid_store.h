// The data controller's storage, shared by the files of the grid engine:
// one typed column store per column of an unbound view (text
// dictionary-encoded), and the controller's groups and rows.
#pragma once
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/grid.h"
#include "platform/text.h"

namespace vcl {
namespace gridstore {

inline constexpr uint32_t kNullId = 0xFFFFFFFFu;

inline const char* TypeName(TcxValueType t) {
  switch (t) {
    case TcxValueType::String: return "String";
    case TcxValueType::Integer: return "Integer";
    case TcxValueType::Float: return "Float";
    case TcxValueType::DateTime: return "DateTime";
    case TcxValueType::Boolean: return "Boolean";
  }
  return "String";
}

// Distinct texts of one column, each stored once: cells hold the id. Open
// addressing over ids keeps the table small (4 bytes a slot).
class StringPool {
 public:
  StringPool() { starts_.push_back(0); }

  uint32_t Intern(std::string_view s) {
    if ((Size() + 1) * 4 > slots_.size() * 3) Grow();
    auto h = static_cast<uint32_t>(std::hash<std::string_view>{}(s));
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t slot = slots_[i];
      if (slot == 0) {
        if (data_.size() + s.size() >= kNullId) throw EPlatformError("grid column text exceeds 4 GB");
        uint32_t id = Size();
        data_.append(s);
        starts_.push_back(static_cast<uint32_t>(data_.size()));
        hashes_.push_back(h);
        slots_[i] = id + 1;
        return id;
      }
      if (hashes_[slot - 1] == h && Get(slot - 1) == s) return slot - 1;
    }
  }

  // kNullId when the text is not in the pool.
  uint32_t Find(std::string_view s) const {
    if (slots_.empty()) return kNullId;
    auto h = static_cast<uint32_t>(std::hash<std::string_view>{}(s));
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      uint32_t slot = slots_[i];
      if (slot == 0) return kNullId;
      if (hashes_[slot - 1] == h && Get(slot - 1) == s) return slot - 1;
    }
  }

  std::string_view Get(uint32_t id) const { return std::string_view(data_).substr(starts_[id], starts_[id + 1] - starts_[id]); }
  void PrefetchStart(uint32_t id) const { __builtin_prefetch(&starts_[id]); }
  void PrefetchText(uint32_t id) const { __builtin_prefetch(data_.data() + starts_[id]); }
  uint32_t Size() const { return static_cast<uint32_t>(starts_.size() - 1); }

 private:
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

// One column of an unbound view: a typed array, text dictionary-encoded,
// numbers with a null bit per cell.
struct Store {
  const TcxGridColumn* column = nullptr;  // identity of the owning column
  std::string typeName;                   // as the column named it when typed
  TcxValueType type = TcxValueType::String;
  std::vector<uint32_t> ids;  // String
  StringPool pool;
  std::vector<int64_t> ints;   // Integer, Boolean
  std::vector<double> nums;    // Float, DateTime
  std::vector<uint64_t> nulls;  // numbers: bit set = Null
  size_t size = 0;

  // Dates come as text and repeat: reading one is slow, so remember the
  // last texts read, by hash (direct-mapped).
  struct Parsed {
    std::string text;
    double value = 0;
  };
  std::vector<Parsed> parsed;

  bool ParseDate(std::string_view text, double& out) {
    if (parsed.empty()) parsed.resize(512);
    Parsed& p = parsed[std::hash<std::string_view>{}(text) % parsed.size()];
    if (!p.text.empty() && p.text == text) {
      out = p.value;
      return true;
    }
    TDateTime d;
    if (!TryParseDateTime(text, d)) return false;
    p.text.assign(text);
    p.value = out = d.value;
    return true;
  }

  bool IsNull(size_t r) const {
    if (type == TcxValueType::String) return ids[r] == kNullId;
    return (nulls[r >> 6] >> (r & 63)) & 1;
  }
  void SetNullBit(size_t r, bool null) {
    uint64_t bit = uint64_t{1} << (r & 63);
    if (null)
      nulls[r >> 6] |= bit;
    else
      nulls[r >> 6] &= ~bit;
  }
  bool UsesInts() const { return type == TcxValueType::Integer || type == TcxValueType::Boolean; }

  void Resize(size_t n) {
    size_t old = size;
    if (type == TcxValueType::String) {
      ids.resize(n, kNullId);
    } else {
      if (UsesInts())
        ints.resize(n, 0);
      else
        nums.resize(n, 0);
      nulls.resize((n + 63) / 64, ~uint64_t{0});
      for (size_t r = std::min(old, n); r < n; ++r) SetNullBit(r, true);
    }
    size = n;
  }

  void Clear(size_t r) {
    if (type == TcxValueType::String)
      ids[r] = kNullId;
    else
      SetNullBit(r, true);
  }

  double Number(size_t r) const { return UsesInts() ? static_cast<double>(ints[r]) : nums[r]; }

  Variant Value(size_t r) const {
    if (IsNull(r)) return {};
    switch (type) {
      case TcxValueType::String: return Variant(std::string(pool.Get(ids[r])));
      case TcxValueType::Integer: return Variant(ints[r]);
      case TcxValueType::Boolean: return Variant(ints[r] != 0);
      case TcxValueType::Float: return Variant(nums[r]);
      case TcxValueType::DateTime: return Variant(TDateTime{nums[r]});
    }
    return {};
  }

  [[noreturn]] void Refuse(std::string_view text, const char* what) const {
    std::string caption = column ? column->Caption : std::string();
    throw EPlatformError("'" + std::string(text) + "' is not a valid " + what + " for column '" + caption + "'");
  }

  void PutText(size_t r, std::string_view text) {
    if (type == TcxValueType::String) {
      ids[r] = pool.Intern(text);
      return;
    }
    // Blank text in a typed column is an empty cell.
    const std::string_view trimmed = TrimView(text);
    if (trimmed.empty()) {
      Clear(r);
      return;
    }
    switch (type) {
      case TcxValueType::Integer: {
        int64_t i;
        if (!TryParseInteger(text, i)) Refuse(text, "integer value");
        ints[r] = i;
        break;
      }
      case TcxValueType::Float: {
        double d;
        if (!TryParseFloat(text, d)) Refuse(text, "floating point value");
        nums[r] = d;
        break;
      }
      case TcxValueType::DateTime:
        if (!ParseDate(text, nums[r])) Refuse(text, "date and time");
        break;
      case TcxValueType::Boolean: {
        std::string_view t = trimmed;
        if (t == "1" || (t.size() == 4 && strncasecmp(t.data(), "true", 4) == 0))
          ints[r] = 1;
        else if (t == "0" || (t.size() == 5 && strncasecmp(t.data(), "false", 5) == 0))
          ints[r] = 0;
        else
          Refuse(text, "boolean value");
        break;
      }
      case TcxValueType::String: break;
    }
    SetNullBit(r, false);
  }

  void Put(size_t r, const Variant& v) {
    using K = Variant::Kind;
    if (v.IsNull()) {
      Clear(r);
      return;
    }
    if (v.kind() == K::Text) {
      PutText(r, v.AsText());
      return;
    }
    switch (type) {
      case TcxValueType::String: ids[r] = pool.Intern(v.ToText()); return;
      case TcxValueType::Integer:
        if (v.kind() == K::Integer)
          ints[r] = v.AsInteger();
        else if (v.kind() == K::Boolean)
          ints[r] = v.AsBoolean() ? 1 : 0;
        else if (!TryRoundInteger(v.ToNumber(), ints[r]))
          Refuse(v.ToText(), "integer value");
        break;
      case TcxValueType::Boolean: ints[r] = v.kind() == K::Boolean ? v.AsBoolean() : v.ToNumber() != 0; break;
      case TcxValueType::Float:
      case TcxValueType::DateTime:
        nums[r] = v.kind() == K::Boolean ? (v.AsBoolean() ? 1.0 : 0.0) : v.ToNumber();
        break;
    }
    SetNullBit(r, false);
  }
};

std::unique_ptr<Store> MakeStore(const TcxGridColumn* column, size_t rows);
// A column whose value type was changed after values went in: convert what
// is there (rare; the form sets types before filling).
void Retype(std::unique_ptr<Store>& s, const TcxGridColumn& column);

// The summary items a computation was made for.
struct ItemKey {
  const TcxGridColumn* column;
  TcxSummaryKind kind;
  bool operator==(const ItemKey&) const = default;
};

}  // namespace gridstore

struct TcxDataController::Impl {
  // Unbound storage, one store per column of the view in view order.
  size_t records = 0;
  std::vector<std::unique_ptr<gridstore::Store>> stores;

  // What the last rebuild saw.
  bool dirty = true;
  int builtCount = -1;

  struct Group {
    Variant value;
    int first = 0;  // into order
    int count = 0;
    int level = 0;
    bool expanded = true;
  };
  int groupItem = -1;
  std::vector<Group> groups;
  std::vector<int32_t> order;  // records grouped, data order inside a group

  // Rows: rowStart[g] is the row of group g's group row; the last entry is
  // the row count. Recomputed when expansion or the footer option changes.
  bool rowsDirty = true;
  TcxCustomGridTableView::TGroupFooters footerMode = TcxCustomGridTableView::TGroupFooters::gfInvisible;
  std::vector<int> rowStart;

  std::vector<gridstore::ItemKey> footerKeys, groupKeys;

  bool FooterShown(const Group& g) const {
    using GF = TcxCustomGridTableView::TGroupFooters;
    return footerMode == GF::gfAlwaysVisible || (footerMode == GF::gfVisibleWhenExpanded && g.expanded);
  }
};

}  // namespace vcl
