#include "platform/grid.h"

#include <strings.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "platform/numfmt.h"
#include "platform/text.h"

namespace vcl {

namespace {

constexpr uint32_t kNullId = 0xFFFFFFFFu;

const char* TypeName(TcxValueType t) {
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
        ints[r] = v.kind() == K::Integer ? v.AsInteger() : static_cast<int64_t>(std::llround(v.kind() == K::Boolean ? (v.AsBoolean() ? 1.0 : 0.0) : v.ToNumber()));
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

std::unique_ptr<Store> MakeStore(const TcxGridColumn* column, size_t rows) {
  auto s = std::make_unique<Store>();
  s->column = column;
  s->typeName = column->DataBinding.ValueType;
  s->type = ValueTypeFromName(s->typeName);
  s->Resize(rows);
  return s;
}

// A column whose value type was changed after values went in: convert what
// is there (rare; the form sets types before filling).
void Retype(std::unique_ptr<Store>& s, const TcxGridColumn& column) {
  TcxValueType t = ValueTypeFromName(column.DataBinding.ValueType);
  if (t == s->type) {
    s->typeName = column.DataBinding.ValueType;
    return;
  }
  auto fresh = MakeStore(&column, s->size);
  for (size_t r = 0; r < s->size; ++r)
    if (!s->IsNull(r)) fresh->Put(r, s->Value(r));
  s = std::move(fresh);
}

// Reads of one item for the aggregations: the unbound store straight, or
// the controller's virtual reads for other controllers.
struct StoreReader {
  const Store& s;
  bool IsNull(int r) const { return s.IsNull(static_cast<size_t>(r)); }
  double Number(int r) const { return s.Number(static_cast<size_t>(r)); }
  int64_t Integer(int r) const { return s.ints[static_cast<size_t>(r)]; }
  std::string_view Text(int r) const { return s.pool.Get(s.ids[static_cast<size_t>(r)]); }
};
struct VirtualReader {
  const TcxDataController& c;
  int item;
  bool IsNull(int r) const { return c.IsNullAt(r, item); }
  double Number(int r) const { return c.NumberAt(r, item); }
  int64_t Integer(int r) const { return c.IntegerAt(r, item); }
  std::string_view Text(int r) const { return c.TextAt(r, item); }
};

// recordAt(i) for i in [0, n) names the records to aggregate.
template <class Reader, class RecordAt>
Variant Aggregate(const Reader& rd, TcxValueType type, TcxSummaryKind kind, int n, RecordAt recordAt) {
  using T = TcxValueType;
  int64_t count = 0;
  if (kind == TcxSummaryKind::skCount) {
    for (int i = 0; i < n; ++i) count += !rd.IsNull(recordAt(i));
    return Variant(count);
  }
  if (kind == TcxSummaryKind::skSum || kind == TcxSummaryKind::skAverage) {
    if (type == T::Integer || type == T::Boolean) {
      // A sum that leaves the 64-bit range goes on as a number.
      int64_t sum = 0;
      TKahanSum wide;
      bool overflowed = false;
      for (int i = 0; i < n; ++i) {
        int r = recordAt(i);
        if (rd.IsNull(r)) continue;
        int64_t v = rd.Integer(r), next;
        if (!overflowed && !__builtin_add_overflow(sum, v, &next)) {
          sum = next;
        } else {
          if (!overflowed) wide.Add(static_cast<double>(sum));
          overflowed = true;
          wide.Add(static_cast<double>(v));
        }
        ++count;
      }
      if (count == 0) return {};
      double total = overflowed ? wide.Value() : static_cast<double>(sum);
      if (kind == TcxSummaryKind::skSum) return overflowed ? Variant(total) : Variant(sum);
      return Variant(total / static_cast<double>(count));
    }
    TKahanSum sum;
    for (int i = 0; i < n; ++i) {
      int r = recordAt(i);
      if (rd.IsNull(r)) continue;
      double d;
      if (type == T::String) {
        if (!TryParseFloat(rd.Text(r), d)) continue;  // text that is no number does not count
      } else {
        d = rd.Number(r);
      }
      sum.Add(d);
      ++count;
    }
    if (count == 0) return {};
    return Variant(kind == TcxSummaryKind::skSum ? sum.Value() : sum.Value() / static_cast<double>(count));
  }
  if (kind != TcxSummaryKind::skMin && kind != TcxSummaryKind::skMax) return {};
  bool wantMax = kind == TcxSummaryKind::skMax;
  int best = -1;
  for (int i = 0; i < n; ++i) {
    int r = recordAt(i);
    if (rd.IsNull(r)) continue;
    if (best < 0) {
      best = r;
      continue;
    }
    bool better;
    if (type == T::String) {
      int c = ChineseCompare(rd.Text(r), rd.Text(best));
      better = wantMax ? c > 0 : c < 0;
    } else if (type == T::Integer || type == T::Boolean) {
      better = wantMax ? rd.Integer(r) > rd.Integer(best) : rd.Integer(r) < rd.Integer(best);
    } else {
      better = wantMax ? rd.Number(r) > rd.Number(best) : rd.Number(r) < rd.Number(best);
    }
    if (better) best = r;
  }
  if (best < 0) return {};
  switch (type) {
    case T::String: return Variant(std::string(rd.Text(best)));
    case T::Integer: return Variant(rd.Integer(best));
    case T::Boolean: return Variant(rd.Integer(best) != 0);
    case T::Float: return Variant(rd.Number(best));
    case T::DateTime: return Variant(TDateTime{rd.Number(best)});
  }
  return {};
}

struct ItemKey {
  const TcxGridColumn* column;
  TcxSummaryKind kind;
  bool operator==(const ItemKey&) const = default;
};

std::vector<ItemKey> Keys(const std::vector<TcxSummaryItem>& items) {
  std::vector<ItemKey> keys;
  keys.reserve(items.size());
  for (const auto& i : items) keys.push_back({i.Column, i.Kind});
  return keys;
}

bool SameKeys(const std::vector<ItemKey>& keys, const std::vector<TcxSummaryItem>& items) {
  if (keys.size() != items.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].column != items[i].Column || keys[i].kind != items[i].Kind) return false;
  return true;
}

}  // namespace

TcxValueType ValueTypeFromName(const std::string& name) {
  static const struct {
    const char* name;
    TcxValueType type;
  } names[] = {
      {"String", TcxValueType::String},     {"WideString", TcxValueType::String}, {"Integer", TcxValueType::Integer},
      {"Smallint", TcxValueType::Integer},  {"Largeint", TcxValueType::Integer},  {"Word", TcxValueType::Integer},
      {"Float", TcxValueType::Float},       {"Currency", TcxValueType::Float},    {"DateTime", TcxValueType::DateTime},
      {"Boolean", TcxValueType::Boolean},
  };
  for (const auto& n : names)
    if (strcasecmp(n.name, name.c_str()) == 0) return n.type;
  throw EPlatformError("Unknown value type '" + name + "'");
}

// ---- columns ----

TcxGridColumn::~TcxGridColumn() { SetGridView(nullptr); }

void TcxGridColumn::SetGridView(TcxCustomGridTableView* view) {
  if (view == view_) return;
  if (TcxCustomGridTableView* old = view_) {
    std::erase(old->columns_, this);
    view_ = nullptr;
    if (TcxDataController* dc = old->controller_.get()) {
      // Summaries under a column that left show nothing.
      for (auto* items : {&dc->Summary().FooterSummaryItems, &dc->Summary().DefaultGroupSummaryItems})
        for (auto& item : *items)
          if (item.Column == this) item.Column = nullptr;
      dc->ColumnsChanged();
    }
  }
  if (view) {
    view_ = view;
    view->columns_.push_back(this);
    if (view->controller_) view->controller_->ColumnsChanged();
  }
}

int TcxGridColumn::Index() const {
  if (!view_) return -1;
  auto it = std::find(view_->columns_.begin(), view_->columns_.end(), this);
  return it == view_->columns_.end() ? -1 : static_cast<int>(it - view_->columns_.begin());
}

void TcxGridColumn::SetVisible(bool v) { visible_ = v; }

void TcxGridColumn::SetGroupIndex(int g) {
  if (g == groupIndex_) return;
  groupIndex_ = g;
  if (view_ && view_->controller_) view_->controller_->ColumnsChanged();
}

// ---- summaries ----

std::string SummaryText(const TcxSummaryItem& item, const Variant& value) {
  if (!item.Column || value.IsNull()) return {};
  switch (value.kind()) {
    case Variant::Kind::Integer:
    case Variant::Kind::Float:
      if (item.Format.empty()) return value.ToText();
      return FormatFloat(item.Format, value.ToNumber());
    default: return value.ToText();
  }
}

Variant TcxDataSummary::FooterSummaryValue(int item) const {
  if (controller_) controller_->EnsureSummaries();
  if (item < 0 || static_cast<size_t>(item) >= footer_.size()) throw EPlatformError("Footer summary index out of bounds (" + std::to_string(item) + ")");
  return footer_[static_cast<size_t>(item)];
}

std::string TcxDataSummary::FooterSummaryText(int item) const {
  Variant v = FooterSummaryValue(item);
  return SummaryText(FooterSummaryItems[static_cast<size_t>(item)], v);
}

Variant TcxDataSummary::GroupSummaryValue(int group, int item) const {
  if (controller_) controller_->EnsureSummaries();
  if (group < 0 || static_cast<size_t>(group) >= groups_.size()) throw EPlatformError("Group index out of bounds (" + std::to_string(group) + ")");
  const auto& values = groups_[static_cast<size_t>(group)];
  if (item < 0 || static_cast<size_t>(item) >= values.size()) throw EPlatformError("Group summary index out of bounds (" + std::to_string(item) + ")");
  return values[static_cast<size_t>(item)];
}

std::string TcxDataSummary::GroupSummaryText(int group, int item) const {
  Variant v = GroupSummaryValue(group, item);
  return SummaryText(DefaultGroupSummaryItems[static_cast<size_t>(item)], v);
}

// ---- the data controller ----

struct TcxDataController::Impl {
  // Unbound storage, one store per column of the view in view order.
  size_t records = 0;
  std::vector<std::unique_ptr<Store>> stores;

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

  std::vector<ItemKey> footerKeys, groupKeys;

  bool FooterShown(const Group& g) const {
    using GF = TcxCustomGridTableView::TGroupFooters;
    return footerMode == GF::gfAlwaysVisible || (footerMode == GF::gfVisibleWhenExpanded && g.expanded);
  }
};

TcxDataController::TcxDataController(TcxCustomGridTableView& view) : view_(view), impl_(std::make_unique<Impl>()) {
  summary_.controller_ = this;
}

TcxDataController::~TcxDataController() = default;

bool TcxDataController::Unbound() const { return dynamic_cast<const TcxDBDataController*>(this) == nullptr; }

void TcxDataController::CheckItem(int item) const {
  if (item < 0 || item >= view_.GetColumnCount()) throw EPlatformError("Item index out of bounds (" + std::to_string(item) + ")");
}

void TcxDataController::CheckRecord(int record) const {
  if (record < 0 || record >= RecordCount()) throw EPlatformError("Record index out of bounds (" + std::to_string(record) + ")");
}

int TcxDataController::RecordCount() const { return static_cast<int>(impl_->records); }

void TcxDataController::SetRecordCount(int count) {
  if (count < 0) throw EPlatformError("Record count cannot be negative");
  ColumnsChanged();  // stores for columns added since
  impl_->records = static_cast<size_t>(count);
  for (auto& s : impl_->stores) s->Resize(impl_->records);
  // A focus on a record that no longer exists is no focus.
  if (focused_ >= count) focused_ = -1;
  Invalidate();
}

void TcxDataController::ColumnsChanged() {
  // Keep each column's store across reordering; new columns start empty.
  std::vector<std::unique_ptr<Store>> next;
  next.reserve(static_cast<size_t>(view_.GetColumnCount()));
  for (int i = 0; i < view_.GetColumnCount(); ++i) {
    const TcxGridColumn* c = view_.GetColumn(i);
    auto it = std::find_if(impl_->stores.begin(), impl_->stores.end(), [c](const auto& s) { return s && s->column == c; });
    if (it != impl_->stores.end()) {
      next.push_back(std::move(*it));
    } else {
      auto s = std::make_unique<Store>();
      s->column = c;
      s->typeName = c->DataBinding.ValueType;
      try {
        s->type = ValueTypeFromName(s->typeName);
      } catch (const EPlatformError&) {
        s->typeName.clear();  // retyped (and reported) on the first write
      }
      s->Resize(impl_->records);
      next.push_back(std::move(s));
    }
  }
  impl_->stores = std::move(next);
  Invalidate();
}

Variant TcxDataController::GetValue(int record, int item) const {
  CheckItem(item);
  CheckRecord(record);
  return impl_->stores[static_cast<size_t>(item)]->Value(static_cast<size_t>(record));
}

namespace {
// The store a write goes to, in the column's current value type.
Store& WritableStore(std::vector<std::unique_ptr<Store>>& stores, const TcxCustomGridTableView& view, int item) {
  auto& s = stores[static_cast<size_t>(item)];
  const TcxGridColumn& c = *view.GetColumn(item);
  if (s->typeName != c.DataBinding.ValueType) Retype(s, c);
  return *s;
}
}  // namespace

void TcxDataController::SetValue(int record, int item, const Variant& value) {
  CheckItem(item);
  CheckRecord(record);
  WritableStore(impl_->stores, view_, item).Put(static_cast<size_t>(record), value);
  Invalidate();
}

void TcxDataController::SetText(int record, int item, std::string_view text) {
  CheckItem(item);
  CheckRecord(record);
  WritableStore(impl_->stores, view_, item).PutText(static_cast<size_t>(record), text);
  Invalidate();
}

TcxValueType TcxDataController::ItemValueType(int item) const {
  CheckItem(item);
  return impl_->stores[static_cast<size_t>(item)]->type;
}

bool TcxDataController::IsNullAt(int record, int item) const {
  CheckItem(item);
  CheckRecord(record);
  return impl_->stores[static_cast<size_t>(item)]->IsNull(static_cast<size_t>(record));
}

double TcxDataController::NumberAt(int record, int item) const {
  CheckItem(item);
  CheckRecord(record);
  const Store& s = *impl_->stores[static_cast<size_t>(item)];
  auto r = static_cast<size_t>(record);
  if (s.IsNull(r)) return 0;
  if (s.type == TcxValueType::String) {
    double d = 0;
    return TryParseFloat(s.pool.Get(s.ids[r]), d) ? d : 0;
  }
  return s.Number(r);
}

int64_t TcxDataController::IntegerAt(int record, int item) const {
  CheckItem(item);
  CheckRecord(record);
  const Store& s = *impl_->stores[static_cast<size_t>(item)];
  auto r = static_cast<size_t>(record);
  if (s.IsNull(r)) return 0;
  if (s.UsesInts()) return s.ints[r];
  return static_cast<int64_t>(std::llround(NumberAt(record, item)));
}

std::string_view TcxDataController::TextAt(int record, int item) const {
  CheckItem(item);
  CheckRecord(record);
  const Store& s = *impl_->stores[static_cast<size_t>(item)];
  auto r = static_cast<size_t>(record);
  if (s.type != TcxValueType::String) throw EPlatformError(std::string("Item ") + std::to_string(item) + " holds " + TypeName(s.type) + " values, not text");
  return s.IsNull(r) ? std::string_view() : s.pool.Get(s.ids[r]);
}

void TcxDataController::Prefetch(int record, int depth) const {
  if (record < 0 || static_cast<size_t>(record) >= impl_->records) return;
  auto r = static_cast<size_t>(record);
  for (const auto& s : impl_->stores) {
    if (s->size <= r) continue;
    if (s->type != TcxValueType::String) {
      if (depth == 0) {
        __builtin_prefetch(s->UsesInts() ? static_cast<const void*>(&s->ints[r]) : &s->nums[r]);
        __builtin_prefetch(&s->nulls[r >> 6]);
      }
    } else if (depth == 0) {
      __builtin_prefetch(&s->ids[r]);
    } else if (uint32_t id = s->ids[r]; id != kNullId) {
      if (depth == 1)
        s->pool.PrefetchStart(id);
      else
        s->pool.PrefetchText(id);
    }
  }
}

std::string TcxDataController::GetDisplayText(int record, int item) const {
  std::string out;
  GetDisplayText(record, item, out);
  return out;
}

void TcxDataController::GetDisplayText(int record, int item, std::string& out) const {
  CheckItem(item);
  CheckRecord(record);
  out.clear();
  if (IsNullAt(record, item)) return;
  const TcxGridColumn& c = *view_.GetColumn(item);
  switch (ItemValueType(item)) {
    case TcxValueType::String: out.assign(TextAt(record, item)); return;
    case TcxValueType::Integer: {
      int64_t v = IntegerAt(record, item);
      if (!c.DisplayFormat.empty()) {
        out = FormatFloat(c.DisplayFormat, static_cast<double>(v));
        return;
      }
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v);
      out.assign(buf, res.ptr);
      return;
    }
    case TcxValueType::Float: {
      double v = NumberAt(record, item);
      out = c.DisplayFormat.empty() ? FormatGeneral(v) : FormatFloat(c.DisplayFormat, v);
      return;
    }
    case TcxValueType::DateTime: out = Variant(TDateTime{NumberAt(record, item)}).ToText(); return;
    case TcxValueType::Boolean: out = IntegerAt(record, item) != 0 ? "True" : "False"; return;
  }
}

void TcxDataController::Invalidate() {
  impl_->dirty = true;
  ++generation_;
}

void TcxDataController::BeginUpdate() { ++updateDepth_; }

void TcxDataController::EndUpdate() {
  if (updateDepth_ == 0) return;
  if (--updateDepth_ == 0 && impl_->dirty) Rebuild();
}

void TcxDataController::Refresh() { Rebuild(); }

void TcxDataController::EnsureBuilt() const {
  if (impl_->dirty || impl_->builtCount != RecordCount()) const_cast<TcxDataController*>(this)->Rebuild();
}

void TcxDataController::EnsureSummaries() const {
  EnsureBuilt();
  if (!SameKeys(impl_->footerKeys, summary_.FooterSummaryItems) || !SameKeys(impl_->groupKeys, summary_.DefaultGroupSummaryItems))
    const_cast<TcxDataController*>(this)->ComputeSummaries();
}

void TcxDataController::Rebuild() {
  Impl& m = *impl_;
  int n = RecordCount();

  // Without ExpandGroupsOnRefresh a group keeps its state across rebuilds
  // (found by its value's text); new groups start collapsed.
  std::unordered_map<std::string, bool> keep;
  if (!ExpandGroupsOnRefresh)
    for (const auto& g : m.groups) keep[(g.value.IsNull() ? "N" : "V") + g.value.ToText()] = g.expanded;

  m.groups.clear();
  m.order.clear();
  m.order.shrink_to_fit();
  const TcxGridColumn* gc = view_.GroupingColumn();
  m.groupItem = gc ? gc->Index() : -1;
  if (m.groupItem >= 0) BuildGroups(m.groupItem, n);
  for (auto& g : m.groups) {
    if (ExpandGroupsOnRefresh) {
      g.expanded = true;
    } else {
      auto it = keep.find((g.value.IsNull() ? "N" : "V") + g.value.ToText());
      g.expanded = it != keep.end() && it->second;
    }
  }

  m.dirty = false;
  m.builtCount = n;
  m.rowsDirty = true;
  if (focused_ >= n) focused_ = -1;
  ComputeSummaries();
}

void TcxDataController::BuildGroups(int item, int n) {
  Impl& m = *impl_;
  TcxValueType type = ItemValueType(item);

  // Every record gets a dense id of its value; the null-or-empty value is
  // id 0. reps[id] is a record that holds it.
  std::vector<uint32_t> recId;  // left empty when the store's own ids serve
  std::vector<uint32_t> storeToDense;
  std::vector<int> reps{-1};
  std::vector<uint32_t> counts{0};
  const Store* store = Unbound() ? impl_->stores[static_cast<size_t>(item)].get() : nullptr;

  bool byDictionary = store && type == TcxValueType::String;
  if (byDictionary) {
    // The dictionary already names each distinct text once.
    uint32_t empty = store->pool.Find("");
    storeToDense.assign(store->pool.Size(), kNullId);
    for (int r = 0; r < n; ++r) {
      uint32_t id = store->ids[static_cast<size_t>(r)];
      uint32_t d;
      if (id == kNullId || id == empty) {
        d = 0;
      } else if ((d = storeToDense[id]) == kNullId) {
        d = storeToDense[id] = static_cast<uint32_t>(reps.size());
        reps.push_back(r);
        counts.push_back(0);
      }
      if (reps[d] < 0) reps[d] = r;
      ++counts[d];
    }
  } else {
    recId.resize(static_cast<size_t>(n));
    std::unordered_map<std::string_view, uint32_t> texts;
    std::unordered_map<uint64_t, uint32_t> numbers;
    for (int r = 0; r < n; ++r) {
      uint32_t d = 0;
      if (!IsNullAt(r, item)) {
        if (type == TcxValueType::String) {
          std::string_view t = TextAt(r, item);
          if (!t.empty()) d = texts.try_emplace(t, static_cast<uint32_t>(reps.size())).first->second;
        } else {
          double v = NumberAt(r, item);
          if (v == 0) v = 0;  // -0 and 0 are one group
          d = numbers.try_emplace(std::bit_cast<uint64_t>(v), static_cast<uint32_t>(reps.size())).first->second;
        }
        if (d == reps.size()) {
          reps.push_back(r);
          counts.push_back(0);
        }
      }
      if (reps[d] < 0) reps[d] = r;
      ++counts[d];
      recId[static_cast<size_t>(r)] = d;
    }
  }

  // Order the distinct values: the empty group first, then pinyin for text
  // (one collation key per distinct value), numeric order otherwise.
  std::vector<uint32_t> sorted;
  for (uint32_t d = counts[0] ? 0 : 1; d < reps.size(); ++d) sorted.push_back(d);
  if (type == TcxValueType::String) {
    std::vector<std::string> keys(reps.size());
    for (uint32_t d = 1; d < reps.size(); ++d)
      keys[d] = ChineseSortKey(store ? store->pool.Get(store->ids[static_cast<size_t>(reps[d])]) : TextAt(reps[d], item));
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
      if (a == 0 || b == 0) return a == 0 && b != 0;
      return keys[a] < keys[b];
    });
  } else {
    std::vector<double> vals(reps.size(), 0);
    for (uint32_t d = 1; d < reps.size(); ++d) vals[d] = NumberAt(reps[d], item);
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
      if (a == 0 || b == 0) return a == 0 && b != 0;
      return vals[a] < vals[b];
    });
  }

  // Counting sort of the records by group: stable, so data order inside.
  std::vector<uint32_t> rank(reps.size(), 0);
  std::vector<int> next(sorted.size());
  m.groups.resize(sorted.size());
  int pos = 0;
  for (size_t g = 0; g < sorted.size(); ++g) {
    uint32_t d = sorted[g];
    rank[d] = static_cast<uint32_t>(g);
    auto& grp = m.groups[g];
    grp.first = pos;
    grp.count = static_cast<int>(counts[d]);
    grp.level = 0;
    grp.value = GetValue(reps[static_cast<size_t>(d)], item);
    next[g] = pos;
    pos += grp.count;
  }
  m.order.resize(static_cast<size_t>(n));
  for (int r = 0; r < n; ++r) {
    uint32_t d;
    if (byDictionary) {
      uint32_t id = store->ids[static_cast<size_t>(r)];
      d = id == kNullId ? 0 : storeToDense[id];
      if (d == kNullId) d = 0;  // the empty text
    } else {
      d = recId[static_cast<size_t>(r)];
    }
    m.order[static_cast<size_t>(next[rank[d]]++)] = r;
  }
}

void TcxDataController::ComputeSummaries() {
  Impl& m = *impl_;
  int n = RecordCount();
  const auto& footerItems = summary_.FooterSummaryItems;
  const auto& groupItems = summary_.DefaultGroupSummaryItems;

  // Runs fn with a reader for the item's column, or returns false when the
  // item shows nothing.
  auto withReader = [&](const TcxSummaryItem& it, auto&& fn) -> Variant {
    if (!it.Column || it.Kind == TcxSummaryKind::skNone) return {};
    // Found by identity, never dereferenced: an item may name a column of
    // another view, which is not told to clear it when it goes.
    int item = -1;
    for (int i = 0; i < view_.GetColumnCount() && item < 0; ++i)
      if (view_.GetColumn(i) == it.Column) item = i;
    if (item < 0) return {};
    TcxValueType type = ItemValueType(item);
    if (Unbound()) return fn(StoreReader{*m.stores[static_cast<size_t>(item)]}, type);
    return fn(VirtualReader{*this, item}, type);
  };

  summary_.footer_.assign(footerItems.size(), Variant());
  for (size_t i = 0; i < footerItems.size(); ++i)
    summary_.footer_[i] = withReader(footerItems[i], [&](const auto& rd, TcxValueType type) {
      return Aggregate(rd, type, footerItems[i].Kind, n, [](int k) { return k; });
    });

  summary_.groups_.assign(m.groups.size(), std::vector<Variant>(groupItems.size()));
  for (size_t j = 0; j < groupItems.size(); ++j)
    for (size_t g = 0; g < m.groups.size(); ++g) {
      const int32_t* recs = m.order.data() + m.groups[g].first;
      summary_.groups_[g][j] = withReader(groupItems[j], [&](const auto& rd, TcxValueType type) {
        return Aggregate(rd, type, groupItems[j].Kind, m.groups[g].count, [recs](int k) { return recs[k]; });
      });
    }

  m.footerKeys = Keys(footerItems);
  m.groupKeys = Keys(groupItems);
}

int TcxDataController::GroupCount() const {
  EnsureBuilt();
  return static_cast<int>(impl_->groups.size());
}

namespace {
template <class G>
const G& GroupAt(const std::vector<G>& groups, int g) {
  if (g < 0 || static_cast<size_t>(g) >= groups.size()) throw EPlatformError("Group index out of bounds (" + std::to_string(g) + ")");
  return groups[static_cast<size_t>(g)];
}
}  // namespace

Variant TcxDataController::GroupValue(int group) const {
  EnsureBuilt();
  return GroupAt(impl_->groups, group).value;
}

int TcxDataController::GroupRecordCount(int group) const {
  EnsureBuilt();
  return GroupAt(impl_->groups, group).count;
}

int TcxDataController::GroupRecord(int group, int i) const {
  EnsureBuilt();
  const auto& g = GroupAt(impl_->groups, group);
  if (i < 0 || i >= g.count) throw EPlatformError("Record index in group out of bounds (" + std::to_string(i) + ")");
  return impl_->order[static_cast<size_t>(g.first + i)];
}

bool TcxDataController::GroupExpanded(int group) const {
  EnsureBuilt();
  return GroupAt(impl_->groups, group).expanded;
}

void TcxDataController::SetGroupExpanded(int group, bool expanded) {
  EnsureBuilt();
  auto& g = const_cast<Impl::Group&>(GroupAt(impl_->groups, group));
  if (g.expanded == expanded) return;
  g.expanded = expanded;
  impl_->rowsDirty = true;
}

void TcxDataController::FullExpand() {
  EnsureBuilt();
  for (auto& g : impl_->groups) g.expanded = true;
  impl_->rowsDirty = true;
}

void TcxDataController::FullCollapse() {
  EnsureBuilt();
  for (auto& g : impl_->groups) g.expanded = false;
  impl_->rowsDirty = true;
}

int TcxDataController::GetRowCount() const {
  EnsureBuilt();
  Impl& m = *impl_;
  if (m.groupItem < 0) return m.builtCount;
  if (m.rowsDirty || m.footerMode != view_.OptionsView.GroupFooters) {
    m.footerMode = view_.OptionsView.GroupFooters;
    m.rowStart.resize(m.groups.size() + 1);
    int row = 0;
    for (size_t g = 0; g < m.groups.size(); ++g) {
      m.rowStart[g] = row;
      const auto& grp = m.groups[g];
      row += 1 + (grp.expanded ? grp.count : 0) + (m.FooterShown(grp) ? 1 : 0);
    }
    m.rowStart.back() = row;
    m.rowsDirty = false;
  }
  return m.rowStart.back();
}

TcxViewRow TcxDataController::GetRow(int row) const {
  int count = GetRowCount();
  if (row < 0 || row >= count) throw EPlatformError("Row index out of bounds (" + std::to_string(row) + ")");
  const Impl& m = *impl_;
  if (m.groupItem < 0) return {TcxRowKind::Data, 0, -1, row};
  auto it = std::upper_bound(m.rowStart.begin(), m.rowStart.end() - 1, row);
  int g = static_cast<int>(it - m.rowStart.begin()) - 1;
  const auto& grp = m.groups[static_cast<size_t>(g)];
  int off = row - m.rowStart[static_cast<size_t>(g)];
  if (off == 0) return {TcxRowKind::Group, grp.level, g, -1};
  if (grp.expanded && off <= grp.count) return {TcxRowKind::Data, grp.level + 1, g, m.order[static_cast<size_t>(grp.first + off - 1)]};
  return {TcxRowKind::GroupFooter, grp.level, g, -1};
}

void TcxDataController::ChangeFocusedRecordIndex(int record) {
  if (record < -1 || record >= RecordCount()) throw EPlatformError("Record index out of bounds (" + std::to_string(record) + ")");
  focused_ = record;
}

// ---- the data-bound controller ----

TcxDBDataController::~TcxDBDataController() { Detach(); }

void TcxDBDataController::Detach() {
  if (TDataSource* s = sourceRef_.Get()) {
    if (listener_) s->RemoveDataChangeListener(listener_);
    s->RemoveFreeNotification(&view_);
  }
  listener_ = 0;
  source_ = nullptr;
  sourceRef_ = nullptr;
}

void TcxDBDataController::SetDataSource(TDataSource* ds) {
  if (ds == sourceRef_.Get() && ds == source_) return;
  Detach();
  if (ds) {
    source_ = ds;
    sourceRef_ = ds;
    listener_ = ds->AddDataChangeListener([this](TDataSource*) { SourceChanged(); });
    ds->FreeNotification(&view_);
  }
  SourceChanged();
}

// The source is going: it may already be half destroyed, so only forget it.
void TcxDBDataController::FreeNotified(TComponent* c) {
  if (!c || c != source_ || !c->Destroying()) return;
  listener_ = 0;
  source_ = nullptr;
  sourceRef_ = nullptr;
  SourceChanged();
}

void TcxDBDataController::SourceChanged() {
  focused_ = -1;
  Invalidate();
}

int TcxDBDataController::FieldOf(int item) const {
  const TDataSet* ds = DataSet();
  if (fieldsGeneration_ != generation_ || fieldsDataSet_ != ds || fields_.size() != static_cast<size_t>(view_.GetColumnCount())) {
    fields_.assign(static_cast<size_t>(view_.GetColumnCount()), -1);
    if (ds)
      for (int i = 0; i < view_.GetColumnCount(); ++i)
        if (TField* f = ds->FindField(view_.GetColumn(i)->DataBinding.FieldName)) fields_[static_cast<size_t>(i)] = f->FieldNo();
    fieldsGeneration_ = generation_;
    fieldsDataSet_ = ds;
  }
  return fields_[static_cast<size_t>(item)];
}

void TcxDBDataController::Prefetch(int, int) const {}

int TcxDBDataController::RecordCount() const {
  TDataSet* ds = DataSet();
  return ds && ds->Active() ? ds->RecordCount() : 0;
}

void TcxDBDataController::SetRecordCount(int) { throw EPlatformError("The records of a data-bound view come from its dataset"); }

void TcxDBDataController::SetValue(int, int, const Variant&) { throw EPlatformError("A data-bound view is read-only here: write to its dataset"); }

void TcxDBDataController::SetText(int, int, std::string_view) { throw EPlatformError("A data-bound view is read-only here: write to its dataset"); }

Variant TcxDBDataController::GetValue(int record, int item) const {
  CheckItem(item);
  CheckRecord(record);
  int f = FieldOf(item);
  return f < 0 ? Variant() : DataSet()->Cell(f, record);
}

TcxValueType TcxDBDataController::ItemValueType(int item) const {
  CheckItem(item);
  int f = FieldOf(item);
  if (f < 0) return TcxValueType::String;
  switch (DataSet()->Fields(f)->DataType()) {
    case TFieldType::ftInteger: return TcxValueType::Integer;
    case TFieldType::ftFloat: return TcxValueType::Float;
    case TFieldType::ftDateTime: return TcxValueType::DateTime;
    case TFieldType::ftBoolean: return TcxValueType::Boolean;
    default: return TcxValueType::String;
  }
}

bool TcxDBDataController::IsNullAt(int record, int item) const {
  CheckItem(item);
  CheckRecord(record);
  int f = FieldOf(item);
  return f < 0 || DataSet()->CellIsNull(f, record);
}

double TcxDBDataController::NumberAt(int record, int item) const {
  if (IsNullAt(record, item)) return 0;
  Variant v = DataSet()->Cell(FieldOf(item), record);
  if (v.kind() == Variant::Kind::Text) {
    double d = 0;
    return TryParseFloat(v.AsText(), d) ? d : 0;
  }
  return v.ToNumber();
}

int64_t TcxDBDataController::IntegerAt(int record, int item) const {
  if (IsNullAt(record, item)) return 0;
  Variant v = DataSet()->Cell(FieldOf(item), record);
  if (v.kind() == Variant::Kind::Integer) return v.AsInteger();
  if (v.kind() == Variant::Kind::Boolean) return v.AsBoolean() ? 1 : 0;
  return static_cast<int64_t>(std::llround(NumberAt(record, item)));
}

std::string_view TcxDBDataController::TextAt(int record, int item) const {
  if (IsNullAt(record, item)) return {};
  return DataSet()->CellText(FieldOf(item), record);
}

void TcxDBDataController::ChangeFocusedRecordIndex(int record) {
  TcxDataController::ChangeFocusedRecordIndex(record);
  if (record >= 0)
    if (TDataSet* ds = DataSet()) ds->SetRecNo(record + 1);
}

// ---- views ----

TcxCustomGridView::~TcxCustomGridView() = default;

TcxCustomGridTableView::TcxCustomGridTableView(TComponent* owner)
    : TcxCustomGridView(owner), controller_(std::make_unique<TcxDataController>(*this)) {}

TcxCustomGridTableView::~TcxCustomGridTableView() {
  for (TcxGridColumn* c : columns_) c->view_ = nullptr;
  columns_.clear();
  if (auto* db = dynamic_cast<TcxDBDataController*>(controller_.get())) db->SetDataSource(nullptr);
}

// Columns that outlive the view (owned elsewhere) are only let go.
void TcxCustomGridTableView::BeforeDestruction() {
  if (auto* db = dynamic_cast<TcxDBDataController*>(controller_.get())) db->SetDataSource(nullptr);
  for (TcxGridColumn* c : columns_) c->view_ = nullptr;
  columns_.clear();
  TcxCustomGridView::BeforeDestruction();
}

TcxGridColumn* TcxCustomGridTableView::GetColumn(int i) const {
  if (i < 0 || i >= GetColumnCount()) throw EPlatformError("Column index out of bounds (" + std::to_string(i) + ")");
  return columns_[static_cast<size_t>(i)];
}

std::vector<TcxGridColumn*> TcxCustomGridTableView::VisibleColumns() const {
  std::vector<TcxGridColumn*> out;
  for (TcxGridColumn* c : columns_)
    if (c->Visible()) out.push_back(c);
  return out;
}

TcxGridColumn* TcxCustomGridTableView::GroupingColumn() const {
  for (TcxGridColumn* c : columns_)
    if (c->GroupIndex() == 0) return c;
  return nullptr;
}

void TcxCustomGridTableView::Notification(TComponent* c, TOperation op) {
  TcxCustomGridView::Notification(c, op);
  if (op == TOperation::opRemove && controller_) controller_->FreeNotified(c);
}

void TcxCustomGridTableView::CellClick(int record, TcxGridColumn* column) {
  if (record >= 0) controller_->ChangeFocusedRecordIndex(record);
  if (OnCellClick) OnCellClick(this, TcxCellClick{record, column});
}

namespace {
constexpr int VK_UP = 0x26, VK_DOWN = 0x28;
}

// Up and down move the focus over the data rows, unless the handler took
// the key (set it to 0).
void TcxCustomGridTableView::KeyDown(int& key, unsigned shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
  if (key != VK_UP && key != VK_DOWN) return;
  TcxDataController& dc = *controller_;
  int rows = dc.GetRowCount();
  int at = -1;
  if (dc.GetFocusedRecordIndex() >= 0)
    for (int i = 0; i < rows; ++i) {
      TcxViewRow r = dc.GetRow(i);
      if (r.Kind == TcxRowKind::Data && r.Record == dc.GetFocusedRecordIndex()) {
        at = i;
        break;
      }
    }
  int step = key == VK_DOWN ? 1 : -1;
  for (int i = at < 0 ? (step > 0 ? 0 : rows - 1) : at + step; i >= 0 && i < rows; i += step) {
    TcxViewRow r = dc.GetRow(i);
    if (r.Kind == TcxRowKind::Data) {
      dc.ChangeFocusedRecordIndex(r.Record);
      return;
    }
  }
}

void TcxCustomGridTableView::KeyUp(int& key, unsigned shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

TcxGridBandedColumn* TcxGridBandedTableView::GetColumn(int i) const {
  return dynamic_cast<TcxGridBandedColumn*>(TcxGridTableView::GetColumn(i));
}

TcxGridDBTableView::TcxGridDBTableView(TComponent* owner) : TcxGridTableView(owner) {
  SetController(std::make_unique<TcxDBDataController>(*this));
}

// ---- levels and the grid ----

TcxGridLevel::~TcxGridLevel() {
  if (TcxCustomGridView* v = view_.Get())
    if (v->grid_.Get() == grid_.Get()) v->grid_ = nullptr;
}

void TcxGridLevel::SetGridView(TcxCustomGridView* v) {
  if (v == view_.Get()) return;
  if (TcxCustomGridView* old = view_.Get())
    if (old->grid_.Get() == grid_.Get()) old->grid_ = nullptr;
  view_ = v;
  if (v && grid_) v->grid_ = grid_.Get();
}

TcxGrid::~TcxGrid() {
  for (auto& l : levels_)
    if (TcxGridLevel* level = l.Get()) {
      if (TcxCustomGridView* v = level->view_.Get())
        if (v->grid_.Get() == this) v->grid_ = nullptr;
      level->grid_ = nullptr;
    }
}

void TcxGrid::AddLevel(TcxGridLevel* level) {
  if (!level || level->grid_.Get() == this) return;
  if (TcxGrid* old = level->grid_.Get()) {
    std::erase_if(old->levels_, [level](const TWeak<TcxGridLevel>& l) { return l.Get() == level; });
    if (TcxCustomGridView* v = level->view_.Get())
      if (v->grid_.Get() == old) v->grid_ = nullptr;
  }
  levels_.emplace_back(level);
  level->grid_ = this;
  if (TcxCustomGridView* v = level->view_.Get()) v->grid_ = this;
}

int TcxGrid::LevelCount() const {
  return static_cast<int>(std::count_if(levels_.begin(), levels_.end(), [](const auto& l) { return l.Get() != nullptr; }));
}

// Levels that went are skipped: the list holds weak references.
TcxGridLevel* TcxGrid::Levels(int i) const {
  int k = 0;
  for (const auto& l : levels_)
    if (l.Get() && k++ == i) return l.Get();
  throw EPlatformError("Level index out of bounds (" + std::to_string(i) + ")");
}

TcxGridLevel* TcxGrid::ActiveLevel() const {
  if (TcxGridLevel* a = active_.Get())
    if (a->Grid() == this) return a;
  for (const auto& l : levels_)
    if (l.Get()) return l.Get();
  return nullptr;
}

TcxCustomGridView* TcxGrid::ActiveView() const {
  TcxGridLevel* l = ActiveLevel();
  return l ? l->GridView() : nullptr;
}

}  // namespace vcl
