// The data controllers: the unbound one over its column stores and the
// data-bound one over a dataset; groups, rows, focus and the client list.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "platform/grid.h"
#include "platform/grid_store.h"
#include "platform/numfmt.h"
#include "platform/text.h"

namespace vcl {

using namespace gridstore;

TcxDataController::TcxDataController(TcxCustomGridTableView& view) : view_(view), impl_(std::make_unique<Impl>()) {
  summary_.controller_ = this;
}

TcxDataController::~TcxDataController() = default;

// Tells whether the cell values live in impl_->stores. BuildGroups and DistinctTexts ask this
// before touching a store directly; for a data-bound controller the values must be read through
// the typed accessors instead.
bool TcxDataController::Unbound() const { return dynamic_cast<const TcxDBDataController*>(this) == nullptr; }

void TcxDataController::CheckItem(int item) const {
  CheckIndex(item, view_.GetColumnCount(), "Item index");
}

void TcxDataController::CheckRecord(int record) const {
  CheckIndex(record, RecordCount(), "Record index");
}

int TcxDataController::RecordCount() const { return static_cast<int>(impl_->records); }

// Stores are synced first, so a store for a new column is created at the old count and then
// resized together with the rest. Invalidate has to precede Changed: a client that reads rows
// during the notice must find the dirty flag set and trigger a rebuild. A dropped focus gets no
// notice of its own, as the Reset covers it.
void TcxDataController::SetRecordCount(int count) {
  if (count < 0) throw EPlatformError("Record count cannot be negative");
  SyncStores();  // stores for columns added since
  impl_->records = static_cast<size_t>(count);
  for (auto& s : impl_->stores) s->Resize(impl_->records);
  // A focus on a record that no longer exists is no focus.
  if (focused_ >= count) focused_ = -1;
  Invalidate();
  Changed({TcxDataChange::Reset});
}

void TcxDataController::ColumnsChanged() {
  SyncStores();
  Invalidate();
  Changed({TcxDataChange::Reset});
}

// Rebuilds the store list so that stores[i] belongs to view column i, which every indexed access
// relies on. Stores are matched by column address; those whose column is gone stay behind in the
// old vector and are destroyed with it, values included.
void TcxDataController::SyncStores() {
  // Keep each column's store across reordering; new columns start empty.
  std::vector<std::unique_ptr<Store>> next;
  next.reserve(static_cast<size_t>(view_.GetColumnCount()));
  for (int i = 0; i < view_.GetColumnCount(); ++i) {
    const TcxGridColumn* c = view_.GetColumn(i);
    // The null test matters: stores already moved into next leave empty pointers behind in the old
    // vector.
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
}

// The common gate of the unbound readers: both indexes are checked before anything is touched,
// then pending store work is settled. The reference points into the store list, so it must not be
// kept across a change of columns or a write that retypes the column.
const Store& TcxDataController::Impl::Read(const TcxDataController& c, int record, int item) {
  c.CheckItem(item);
  c.CheckRecord(record);
  Settle();
  return *stores[static_cast<size_t>(item)];
}

Variant TcxDataController::GetValue(int record, int item) const {
  return impl_->Read(*this, record, item).Value(static_cast<size_t>(record));
}

namespace {
// An integer read of an item that holds other numbers.
int64_t RoundedInteger(double v, int item) {
  int64_t i;
  if (!TryRoundInteger(v, i)) throw EPlatformError("Item " + std::to_string(item) + " holds " + FormatGeneral(v) + ", which is no 64-bit integer");
  return i;
}

// The store a write goes to, in the column's current value type.
Store& WritableStore(std::vector<std::unique_ptr<Store>>& stores, const TcxCustomGridTableView& view, int item) {
  auto& s = stores[static_cast<size_t>(item)];
  const TcxGridColumn& c = *view.GetColumn(item);
  if (s->typeName != c.DataBinding.ValueType) Retype(s, c);
  return *s;
}
}  // namespace

// The write only marks the groups, rows and summaries as out of date; the next reader that needs
// them rebuilds once. A run of writes is therefore cheap as long as no row or group is read in
// between.
void TcxDataController::SetValue(int record, int item, const Variant& value) {
  CheckItem(item);
  CheckRecord(record);
  WritableStore(impl_->stores, view_, item).Put(static_cast<size_t>(record), value);
  Invalidate();
  CellChanged(record, item);
}

void TcxDataController::SetText(int record, int item, std::string_view text) {
  CheckItem(item);
  CheckRecord(record);
  WritableStore(impl_->stores, view_, item).PutText(static_cast<size_t>(record), text);
  Invalidate();
  CellChanged(record, item);
}

// Copies a field's current cell, going round the text where the types allow it. For example, an
// integer 42 goes as a number into an Integer or Float column, but into a String column it takes
// the last path, through AsText and PutText.
void TcxDataController::SetText(int record, int item, const TField& field) {
  CheckItem(item);
  CheckRecord(record);
  Store& s = WritableStore(impl_->stores, view_, item);
  const auto r = static_cast<size_t>(record);
  const TDataSet* ds = field.DataSet();
  const int rec = field.RecordIndex(), f = field.FieldNo();  // throws as AsText would for an unbound field
  // Set by each case that has stored the cell itself. While it stays false, as for a negative
  // record index, booleans, dates or an unmatched column type, the text path at the end does the
  // write.
  bool done = false;
  if (rec >= 0) {
    // What reading the field's text and writing that text would store,
    // without the text: a text field's column is shared, numbers go
    // straight where the text would read back as the same number.
    switch (ds->CellType(f)) {
      case TFieldType::ftInteger:
        if ((done = s.type == TcxValueType::Integer || s.type == TcxValueType::Float))
          ds->CellIsNull(f, rec) ? s.Clear(r) : s.Put(r, Variant(ds->CellInteger(f, rec)));
        break;
      case TFieldType::ftFloat:
        if ((done = s.type == TcxValueType::Float)) ds->CellIsNull(f, rec) ? s.Clear(r) : s.PutShownNumber(r, ds->CellFloat(f, rec));
        break;
      case TFieldType::ftBoolean:
      case TFieldType::ftDateTime: break;
      case TFieldType::ftFMTBcd:
        // Its text is exact: a Float column keeps it as the decimal.
        if (s.type == TcxValueType::Float) {
          done = true;
          ds->CellIsNull(f, rec) ? s.Clear(r) : s.PutDecimalOf(r, ds->SharedText(f), static_cast<size_t>(rec));
          break;
        }
        // A decimal bound for a column that is not Float is handled like text: shared with a
        // String column, parsed from its text for the others.
        [[fallthrough]];
      default:
        done = true;
        if (s.type == TcxValueType::String)
          s.PutShared(r, ds->SharedText(f), static_cast<size_t>(rec));
        else
          s.PutTextOf(r, ds->SharedText(f), static_cast<size_t>(rec));
        // Only ever turned on here: one store with the flag set is enough to set it for the whole
        // controller.
        impl_->following |= s.following;
    }
  }
  if (!done) {
    std::string buffer;
    s.PutText(r, field.AsText(buffer));
  }
  Invalidate();
  CellChanged(record, item);
}

// The type of the values as stored now. After the column's ValueType is changed this still returns
// the old type until the next write to the column retypes its store.
TcxValueType TcxDataController::ItemValueType(int item) const {
  CheckItem(item);
  return impl_->stores[static_cast<size_t>(item)]->type;
}

bool TcxDataController::IsNullAt(int record, int item) const {
  return impl_->Read(*this, record, item).IsNull(static_cast<size_t>(record));
}

// Returns 0 for a null and for text that does not parse as a number, so a caller that must tell
// these from a real zero has to ask IsNullAt or read the text.
double TcxDataController::NumberAt(int record, int item) const {
  const Store& s = impl_->Read(*this, record, item);
  auto r = static_cast<size_t>(record);
  if (s.IsNull(r)) return 0;
  if (s.type == TcxValueType::String) {
    double d = 0;
    return TryParseFloat(s.Text(r), d) ? d : 0;
  }
  return s.Number(r);
}

bool TcxDataController::KeepsDecimals(int item) const {
  CheckItem(item);
  impl_->Settle();
  return impl_->stores[static_cast<size_t>(item)]->KeepsDecimals();
}

// False means that there is no exact decimal to give, either because the cell is null or because
// the store keeps none; out is then left untouched and callers fall back to NumberAt.
bool TcxDataController::DecimalAt(int record, int item, TBcd& out) const {
  const Store& s = impl_->Read(*this, record, item);
  auto r = static_cast<size_t>(record);
  if (!s.KeepsDecimals() || s.IsNull(r)) return false;
  out = s.Decimal(r);
  return true;
}

// Integer storage is read directly because a double cannot hold every 64-bit integer:
// 9007199254740993 would come back as 9007199254740992. Other types go through NumberAt and are
// rounded, which throws if the result does not fit.
int64_t TcxDataController::IntegerAt(int record, int item) const {
  const Store& s = impl_->Read(*this, record, item);
  auto r = static_cast<size_t>(record);
  if (s.IsNull(r)) return 0;
  if (s.UsesInts()) return s.ints[r];
  return RoundedInteger(NumberAt(record, item), item);
}

// Null and empty text both come back as an empty view; IsNullAt tells them apart. The view borrows
// its characters, so copy them if they must outlive a later write.
std::string_view TcxDataController::TextAt(int record, int item) const {
  const Store& s = impl_->Read(*this, record, item);
  auto r = static_cast<size_t>(record);
  if (s.type != TcxValueType::String) throw EPlatformError(std::string("Item ") + std::to_string(item) + " holds " + TypeName(s.type) + " values, not text");
  return s.IsNull(r) ? std::string_view() : s.Text(r);
}

// Loads one record's cells into the cache in stages, each stage needing what the one before it
// fetched: depth 0 takes numbers, null bits and text ids, depth 1 the start of a text, any greater
// depth the text itself. Records outside the range are ignored, so a caller may look ahead past
// the last one.
void TcxDataController::Prefetch(int record, int depth) const {
  if (record < 0 || static_cast<size_t>(record) >= impl_->records) return;
  impl_->Settle();
  auto r = static_cast<size_t>(record);
  for (const auto& s : impl_->stores) {
    if (s->size <= r) continue;
    if (s->type != TcxValueType::String) {
      if (depth == 0) {
        __builtin_prefetch(s->UsesInts() ? static_cast<const void*>(&s->ints[r]) : &s->nums[r]);
        // One element of nulls covers 64 records: the bit of record 130 lies in element 2.
        __builtin_prefetch(&s->nulls[r >> 6]);
      }
    } else if (depth == 0) {
      __builtin_prefetch(&s->text->ids[r]);
    } else if (uint32_t id = s->Id(r); id != kNullId) {
      if (depth == 1)
        s->Pool().PrefetchStart(id);
      else
        s->Pool().PrefetchText(id);
    }
  }
}

std::string TcxDataController::GetDisplayText(int record, int item) const {
  std::string out;
  GetDisplayText(record, item, out);
  return out;
}

// Formats by the item's type using only the accessors, so the same code serves stored and
// data-bound values. A null gives empty text whatever the column's format. out is cleared and
// refilled, which lets a caller reuse one buffer over many cells.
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
      // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot
      // run out of room and its error code needs no check.
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v);
      out.assign(buf, res.ptr);
      return;
    }
    case TcxValueType::Float: {
      // Exact decimals are tried first, since going through a double would lose digits beyond its
      // precision.
      if (TBcd d; DecimalAt(record, item, d)) {
        out = c.DisplayFormat.empty() ? d.Text() : FormatBcd(c.DisplayFormat, d);
        return;
      }
      double v = NumberAt(record, item);
      out = c.DisplayFormat.empty() ? FormatGeneral(v) : FormatFloat(c.DisplayFormat, v);
      return;
    }
    case TcxValueType::DateTime: out = Variant(TDateTime{NumberAt(record, item)}).ToText(); return;
    case TcxValueType::Boolean: out = IntegerAt(record, item) != 0 ? "True" : "False"; return;
  }
}

// Does no rebuilding itself. Raising generation_ also makes the data-bound controller's cached
// field numbers stale, so FieldOf looks them up again.
void TcxDataController::Invalidate() {
  impl_->dirty = true;
  ++generation_;
}

void TcxDataController::BeginUpdate() { ++updateDepth_; }

namespace {
constexpr unsigned Bit(TcxDataChange c) { return 1u << static_cast<unsigned>(c); }
}  // namespace

// Only the outermost call acts, and a call without a matching BeginUpdate does nothing. Everything
// noted since then is folded into a single notice of the widest kind: Reset over Layout over
// Focus. Clients must therefore take a Layout or Reset as a sign that the focus may have moved
// too.
void TcxDataController::EndUpdate() {
  if (updateDepth_ == 0) return;
  if (--updateDepth_ > 0) return;
  // A rebuild that fails keeps what is to be told for the next notice.
  if (impl_->dirty) Rebuild();
  // Cleared before the clients are told, so whatever they change in response is noted afresh. It
  // must stay below the rebuild, or a throw there would lose the notices.
  const unsigned pending = std::exchange(pending_, 0);
  // A single changed cell also ends as a Reset, because pending_ records only the kinds of change,
  // not which record or item they concerned.
  if (pending & (Bit(TcxDataChange::Reset) | Bit(TcxDataChange::Cell)))
    clients_.Tell({TcxDataChange::Reset});
  else if (pending & Bit(TcxDataChange::Layout))
    clients_.Tell({TcxDataChange::Layout});
  else if (pending & Bit(TcxDataChange::Focus))
    clients_.Tell({TcxDataChange::Focus, focused_});
}

// Rebuilds at once, even inside an update; only the notice waits for EndUpdate.
void TcxDataController::Refresh() {
  Rebuild();
  Changed({TcxDataChange::Reset});
}

int TcxDataController::AddClient(std::function<void(const TcxDataNotice&)> client) { return clients_.Add(std::move(client)); }

void TcxDataController::RemoveClient(int id) { clients_.Remove(id); }

void TcxDataController::Changed(const TcxDataNotice& notice) {
  if (updateDepth_ > 0) {
    pending_ |= Bit(notice.Change);
    return;
  }
  // Left over from an update whose closing rebuild failed.
  if (std::exchange(pending_, 0) & (Bit(TcxDataChange::Reset) | Bit(TcxDataChange::Cell))) {
    clients_.Tell({TcxDataChange::Reset});
    return;
  }
  clients_.Tell(notice);
}

// A new value in the grouping column can move the record to another group, so one cell's notice
// would be too narrow. During an update the distinction is not needed, as EndUpdate turns both
// kinds into a Reset.
void TcxDataController::CellChanged(int record, int item) {
  if (updateDepth_ == 0 && view_.GroupingColumn() == view_.GetColumn(item))
    Changed({TcxDataChange::Reset});
  else
    Changed({TcxDataChange::Cell, record, item});
}

// Nearly every group and row reader passes through here. The count is compared as well as the
// flag, so a dataset whose record count changed without a notice is still caught. The const_cast
// lets const readers refresh what is derived from the data.
void TcxDataController::EnsureBuilt() const {
  if (impl_->dirty || impl_->builtCount != RecordCount()) const_cast<TcxDataController*>(this)->Rebuild();
}

void TcxDataController::Settle() {
  EnsureSummaries();  // the rows and groups first
  impl_->Settle();
}

// Derives groups, record order, summaries and focus again from the data. The dirty flag falls only
// once the groups are built: if grouping throws, it stays set and the next reader tries again. It
// must fall before the summaries and the sort, or an accessor they use that calls EnsureBuilt
// would start the rebuild over.
void TcxDataController::Rebuild() {
  Impl& m = *impl_;
  m.Settle();
  int n = RecordCount();

  // Without ExpandGroupsOnRefresh a group keeps its state across rebuilds
  // (found by its value's text); new groups start collapsed.
  std::unordered_map<std::string, bool> keep;
  // Has to run before the groups are cleared. The prefix keeps the null group apart from texts: a
  // null's key starts with N, while the text N is stored as VN.
  if (!ExpandGroupsOnRefresh)
    for (const auto& g : m.groups) keep[(g.value.IsNull() ? "N" : "V") + g.value.ToText()] = g.expanded;

  m.groups.clear();
  m.order.clear();
  // An empty order stands for plain data order, which GetRow relies on, so a grid with neither
  // groups nor a sort gives its index memory back.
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
  ComputeSummaries();  // in data order, so that a sort never changes a sum's last digit
  // At this point the order is data order again, so SortRecords can return at once when no column
  // is sorted.
  m.sorted = false;
  SortRecords();
}

// Sorting moves records only within their groups, so groups and summaries that are up to date are
// kept and just the order is redone.
void TcxDataController::SortChanged() {
  EnsureBuilt();
  SortRecords();
  Changed({TcxDataChange::Layout});
}

// Answers from the store's dictionary without visiting the records, in dictionary order rather
// than sorted or by use. False means the shortcut does not apply, for a data-bound view or a
// non-text column, and out is left empty. The views point into the pool.
bool TcxDataController::DistinctTexts(int item, std::vector<std::string_view>& out) const {
  CheckItem(item);
  out.clear();
  if (!Unbound()) return false;
  impl_->Settle();
  const Store& s = *impl_->stores[static_cast<size_t>(item)];
  if (s.type != TcxValueType::String) return false;
  const base::TTextPool& pool = s.Pool();
  out.reserve(pool.Size());
  for (uint32_t id = 0; id < pool.Size(); ++id) out.push_back(pool.Get(id));
  return true;
}

namespace {
// A record's place in a sort: records without a value first, then by key,
// ties in data order.
struct SortEntry {
  uint64_t key;
  int32_t record;
  bool present;
};

// Keys that order as the numbers do.
uint64_t NumberKey(double v) {
  if (v == 0) v = 0;  // -0 and 0 are equal
  const auto bits = std::bit_cast<uint64_t>(v);
  return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}
// Flipping the sign bit puts negative numbers below the rest: -1 becomes 0x7FFFFFFFFFFFFFFF and 0
// becomes 0x8000000000000000.
uint64_t IntegerKey(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }
}  // namespace

// Sorts by the first column, in view order, that has a sort order; further sorted columns are not
// considered. Each value is reduced to one 64-bit key, so that comparing never reads a cell, and
// then each group's slice of the order, or the whole of it without groups, is sorted on its own.
// The order of the groups themselves is not touched.
void TcxDataController::SortRecords() {
  Impl& m = *impl_;
  int item = -1;
  TcxDataSortOrder direction = TcxDataSortOrder::soNone;
  for (int i = 0; i < view_.GetColumnCount() && item < 0; ++i)
    if ((direction = view_.GetColumn(i)->SortOrder()) != TcxDataSortOrder::soNone) item = i;
  const int n = m.builtCount;
  if (item < 0) {
    // Back to data order, which the groups' counting sort gave.
    if (!m.sorted) return;
    if (m.groupItem < 0) {
      m.order.clear();
    } else {
      // Record numbers ascending are data order, so sorting the plain indexes undoes the earlier
      // sort without a rebuild.
      for (const auto& g : m.groups) std::sort(m.order.begin() + g.first, m.order.begin() + g.first + g.count);
    }
    m.sorted = false;
    return;
  }

  // Indexed by record number, not by position; sortRange looks entries up through the order array.
  std::vector<SortEntry> entries(static_cast<size_t>(n));
  const TcxValueType type = ItemValueType(item);
  for (int r = 0; r < n; ++r) entries[static_cast<size_t>(r)] = {0, r, !IsNullAt(r, item)};
  if (type == TcxValueType::String) {
    // One rank per distinct text: in pinyin order, or as numbers when
    // every one reads as a number (prices kept as text).
    std::unordered_map<std::string_view, uint32_t> ids;
    std::vector<std::string_view> texts;
    for (auto& e : entries) {
      if (!e.present) continue;
      const std::string_view t = TextAt(e.record, item);
      auto [it, added] = ids.try_emplace(t, static_cast<uint32_t>(texts.size()));
      if (added) texts.push_back(t);
      // For now the key is the number of the distinct text; once the ranks are known it is
      // replaced by that text's rank.
      e.key = it->second;
    }
    std::vector<double> numbers(texts.size());
    bool numeric = true;
    // One text that is neither empty nor a number is enough to send the whole column to collation
    // order. When all are numbers, 9 sorts before 10, and the texts 1 and 1.0 share a key and keep
    // data order between them.
    for (size_t i = 0; i < texts.size() && numeric; ++i) numeric = texts[i].empty() || TryParseFloat(texts[i], numbers[i]);
    std::vector<uint64_t> rank(texts.size());
    if (numeric) {
      for (size_t i = 0; i < texts.size(); ++i) rank[i] = texts[i].empty() ? 0 : NumberKey(numbers[i]);
    } else {
      std::vector<std::pair<std::string, uint32_t>> keys(texts.size());
      // The second member settles equal collation keys by first appearance, so every distinct text
      // gets its own rank and the records of two such texts do not mix.
      for (size_t i = 0; i < texts.size(); ++i) keys[i] = {ChineseSortKey(texts[i]), static_cast<uint32_t>(i)};
      std::sort(keys.begin(), keys.end());
      for (size_t i = 0; i < keys.size(); ++i) rank[keys[i].second] = i;
    }
    for (auto& e : entries)
      if (e.present) e.key = rank[e.key];
  } else if (type == TcxValueType::Integer || type == TcxValueType::Boolean) {
    for (auto& e : entries)
      if (e.present) e.key = IntegerKey(IntegerAt(e.record, item));
  } else if (KeepsDecimals(item)) {
    // Decimals past a double's digits: by rank in exact order, equal ones tied.
    std::vector<std::pair<TBcd, int32_t>> values;
    for (const auto& e : entries)
      if (TBcd d; e.present && DecimalAt(e.record, item, d)) values.push_back({d, e.record});
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return Compare(a.first, b.first) < 0; });
    uint64_t rank = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      // The rank rises only when the value changes: 1.5, 1.5 and 2 get ranks 0, 0 and 1, which
      // leaves the two equal records to the data-order tie-break.
      if (i > 0 && Compare(values[i - 1].first, values[i].first) != 0) ++rank;
      entries[static_cast<size_t>(values[i].second)].key = rank;
    }
  } else {
    for (auto& e : entries)
      if (e.present) e.key = NumberKey(NumberAt(e.record, item));
  }

  const bool down = direction == TcxDataSortOrder::soDescending;
  const auto before = [down](const SortEntry& a, const SortEntry& b) {
    // Ascending puts records without a value first and descending puts them last. The final
    // comparison by record number runs upwards in both directions; it makes the order total, so
    // the unstable std::sort still gives one definite result.
    if (a.present != b.present) return down ? a.present : b.present;
    if (a.key != b.key) return down ? a.key > b.key : a.key < b.key;
    return a.record < b.record;
  };
  if (m.groupItem < 0) m.order.resize(static_cast<size_t>(n));
  std::vector<SortEntry> slice;
  const auto sortRange = [&](int first, int count) {
    slice.resize(static_cast<size_t>(count));
    // Without groups the order array may have just been resized and holds nothing to rely on, so
    // records are taken by number. With groups it already lists each group's members.
    for (int i = 0; i < count; ++i) slice[static_cast<size_t>(i)] = entries[static_cast<size_t>(m.groupItem < 0 ? i : m.order[static_cast<size_t>(first + i)])];
    std::sort(slice.begin(), slice.end(), before);
    for (int i = 0; i < count; ++i) m.order[static_cast<size_t>(first + i)] = slice[static_cast<size_t>(i)].record;
  };
  if (m.groupItem < 0)
    sortRange(0, n);
  else
    for (const auto& g : m.groups) sortRange(g.first, g.count);
  m.sorted = true;
}

// Works in three passes: give each record a small id for its value, sort the distinct ids, then
// deal the records out by group. Only distinct values are collated or compared, so the cost of
// ordering depends on the number of groups, not of records. Fills m.groups and m.order; expansion
// is set afterwards by Rebuild.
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
    uint32_t empty = store->Pool().Find("");
    // Maps the pool's text ids to dense ids, with kNullId for a text not met yet. The empty text
    // is deliberately never entered, and the last pass relies on that to send it to id 0.
    storeToDense.assign(store->Pool().Size(), kNullId);
    for (int r = 0; r < n; ++r) {
      uint32_t id = store->Id(static_cast<size_t>(r));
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
    std::unordered_map<std::string, uint32_t> decimals;  // by their text: past 15 digits no double tells them apart
    const bool keepsDecimals = type == TcxValueType::Float && KeepsDecimals(item);
    for (int r = 0; r < n; ++r) {
      uint32_t d = 0;
      if (!IsNullAt(r, item)) {
        if (type == TcxValueType::String) {
          std::string_view t = TextAt(r, item);
          if (!t.empty()) d = texts.try_emplace(t, static_cast<uint32_t>(reps.size())).first->second;
        } else if (TBcd exact; keepsDecimals && DecimalAt(r, item, exact)) {
          d = decimals.try_emplace(exact.Text(), static_cast<uint32_t>(reps.size())).first->second;
        } else {
          double v = NumberAt(r, item);
          if (v == 0) v = 0;  // -0 and 0 are one group
          d = numbers.try_emplace(std::bit_cast<uint64_t>(v), static_cast<uint32_t>(reps.size())).first->second;
        }
        // try_emplace offers reps.size() as the id, so getting exactly that back means the value
        // is new. The first value gets 1 while the size is 1 and is added; met again, it returns 1
        // while the size is at least 2. Id 0 can never match, as reps starts with one entry.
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
  // Id 0 takes part only if some record is null or empty. This avoids a group with no records, and
  // also guarantees that reps[0] names a real record when the group's value is read below.
  for (uint32_t d = counts[0] ? 0 : 1; d < reps.size(); ++d) sorted.push_back(d);
  if (type == TcxValueType::String) {
    std::vector<std::string> keys(reps.size());
    for (uint32_t d = 1; d < reps.size(); ++d)
      keys[d] = ChineseSortKey(store ? store->Text(static_cast<size_t>(reps[d])) : TextAt(reps[d], item));
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
      if (a == 0 || b == 0) return a == 0 && b != 0;
      return keys[a] < keys[b];
    });
  } else if (type == TcxValueType::Float && KeepsDecimals(item)) {
    std::vector<TBcd> vals(reps.size());
    for (uint32_t d = 1; d < reps.size(); ++d) DecimalAt(reps[d], item, vals[d]);
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
      if (a == 0 || b == 0) return a == 0 && b != 0;
      return Compare(vals[a], vals[b]) < 0;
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
    // Nulls and empty texts share one group, which takes its value from whichever of them comes
    // first in the data.
    grp.value = GetValue(reps[static_cast<size_t>(d)], item);
    next[g] = pos;
    pos += grp.count;
  }
  m.order.resize(static_cast<size_t>(n));
  for (int r = 0; r < n; ++r) {
    uint32_t d;
    if (byDictionary) {
      uint32_t id = store->Id(static_cast<size_t>(r));
      d = id == kNullId ? 0 : storeToDense[id];
      if (d == kNullId) d = 0;  // the empty text
    } else {
      d = recId[static_cast<size_t>(r)];
    }
    m.order[static_cast<size_t>(next[rank[d]]++)] = r;
  }
}

int TcxDataController::GroupCount() const {
  EnsureBuilt();
  return static_cast<int>(impl_->groups.size());
}

namespace {
template <class G>
const G& GroupAt(const std::vector<G>& groups, int g) {
  CheckIndex(g, static_cast<int64_t>(groups.size()), "Group index");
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

// Here i counts within the group in the current sort order, and the result is a record number of
// the data.
int TcxDataController::GroupRecord(int group, int i) const {
  EnsureBuilt();
  const auto& g = GroupAt(impl_->groups, group);
  CheckIndex(i, g.count, "Record index in group");
  return impl_->order[static_cast<size_t>(g.first + i)];
}

bool TcxDataController::GroupExpanded(int group) const {
  EnsureBuilt();
  return GroupAt(impl_->groups, group).expanded;
}

// Changes only which rows are visible, so the row starts are recomputed but nothing is regrouped
// or sorted. The next rebuild resets the state to expanded if ExpandGroupsOnRefresh is set.
void TcxDataController::SetGroupExpanded(int group, bool expanded) {
  EnsureBuilt();
  auto& g = const_cast<Impl::Group&>(GroupAt(impl_->groups, group));
  if (g.expanded == expanded) return;
  g.expanded = expanded;
  impl_->rowsDirty = true;
  Changed({TcxDataChange::Layout});
}

void TcxDataController::FullExpand() { ExpandAll(true); }

void TcxDataController::FullCollapse() { ExpandAll(false); }

// Gives one notice for all groups, and none if each was already in the wanted state.
void TcxDataController::ExpandAll(bool expanded) {
  EnsureBuilt();
  bool changed = false;
  for (auto& g : impl_->groups) {
    changed |= g.expanded != expanded;
    g.expanded = expanded;
  }
  if (!changed) return;
  impl_->rowsDirty = true;
  Changed({TcxDataChange::Layout});
}

// Keeps the first row of each group, plus a closing entry with the total. A group takes a header
// row, its records if expanded, and a footer if shown. Without footers, an expanded group of 3
// followed by a collapsed one gives starts 0 and 4 and a total of 5. The footer option is compared
// on each call, so changing it needs no Invalidate.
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

// Finds the row's group by binary search and tells its kind by the offset from the group's header.
// With starts 0 and 4, row 2 is offset 2 in group 0, hence its second record; row 4 is the header
// of group 1. GetRowCount must come first, since it is what brings rowStart up to date.
TcxViewRow TcxDataController::GetRow(int row) const {
  int count = GetRowCount();
  CheckIndex(row, count, "Row index");
  const Impl& m = *impl_;
  if (m.groupItem < 0) return {TcxRowKind::Data, 0, -1, m.order.empty() ? row : m.order[static_cast<size_t>(row)]};
  // The closing total is left out of the search; it is no group's start.
  auto it = std::upper_bound(m.rowStart.begin(), m.rowStart.end() - 1, row);
  int g = static_cast<int>(it - m.rowStart.begin()) - 1;
  const auto& grp = m.groups[static_cast<size_t>(g)];
  int off = row - m.rowStart[static_cast<size_t>(g)];
  if (off == 0) return {TcxRowKind::Group, grp.level, g, -1};
  if (grp.expanded && off <= grp.count) return {TcxRowKind::Data, grp.level + 1, g, m.order[static_cast<size_t>(grp.first + off - 1)]};
  // Past the header and any visible records only the footer remains: offset 1 in a collapsed
  // group, count + 1 in an expanded one.
  return {TcxRowKind::GroupFooter, grp.level, g, -1};
}

void TcxDataController::ChangeFocusedRecordIndex(int record) {
  if (record != -1) CheckIndex(record, RecordCount(), "Record index");  // -1: no focus
  if (record == focused_) return;
  focused_ = record;
  Changed({TcxDataChange::Focus, record});
}

// ---- the data-bound controller ----

TcxDBDataController::~TcxDBDataController() { Detach(); }

// Unhooks from the source if the reference still yields one, then forgets it either way. The
// destructor needs this because the listener captures this and would otherwise be called on a
// destroyed controller.
void TcxDBDataController::Detach() {
  if (TDataSource* s = sourceRef_.Get()) {
    if (listener_) s->RemoveDataChangeListener(listener_);
    s->RemoveFreeNotification(&view_);
  }
  listener_ = 0;
  source_ = nullptr;
  sourceRef_ = nullptr;
}

// Both pointers must match for the call to be skipped: source_ is a plain address, and that alone
// does not show that the source is still there. Passing null just detaches, and clients still get
// a Reset.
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
  // Acts only when the component is the current source and is really being destroyed; notices
  // about other components are ignored.
  if (!c || c != source_ || !c->Destroying()) return;
  listener_ = 0;
  source_ = nullptr;
  sourceRef_ = nullptr;
  SourceChanged();
}

// Runs for a new source, a lost one and each change the source reports; in all three cases the
// record numbers may mean something else, so the focus is dropped.
void TcxDBDataController::SourceChanged() {
  focused_ = -1;
  Invalidate();
  Changed({TcxDataChange::Reset});
}

// Maps a column to its dataset field, or -1 when there is no dataset or no field of that name. All
// columns are looked up together and kept until the generation, the dataset or the column count
// changes, because a lookup by name for each cell would be slow. The item is not checked here;
// callers do so first.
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

void TcxDBDataController::Settle() {
  TcxDataController::Settle();
  // Asking for one column fills the map for all of them, so later reads find it ready until the
  // next Invalidate.
  if (view_.GetColumnCount() > 0) FieldOf(0);
}

// A missing or closed dataset counts as empty, so CheckRecord rejects every record before a cell
// is read.
int TcxDBDataController::RecordCount() const {
  TDataSet* ds = DataSet();
  return ds && ds->Active() ? ds->RecordCount() : 0;
}

void TcxDBDataController::SetRecordCount(int) { throw EPlatformError("The records of a data-bound view come from its dataset"); }

void TcxDBDataController::SetValue(int, int, const Variant&) { throw EPlatformError("A data-bound view is read-only here: write to its dataset"); }

void TcxDBDataController::SetText(int, int, std::string_view) { throw EPlatformError("A data-bound view is read-only here: write to its dataset"); }

void TcxDBDataController::SetText(int record, int item, const TField&) { SetText(record, item, std::string_view()); }

Variant TcxDBDataController::GetValue(int record, int item) const {
  CheckItem(item);
  CheckRecord(record);
  int f = FieldOf(item);
  return f < 0 ? Variant() : DataSet()->Cell(f, record);
}

// A column without a field reports String, and IsNullAt calls all its cells null, so it shows as
// blank instead of failing.
TcxValueType TcxDBDataController::ItemValueType(int item) const {
  CheckItem(item);
  int f = FieldOf(item);
  if (f < 0) return TcxValueType::String;
  switch (DataSet()->Fields(f)->DataType()) {
    case TFieldType::ftInteger: return TcxValueType::Integer;
    case TFieldType::ftFloat:
    case TFieldType::ftFMTBcd: return TcxValueType::Float;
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

// Integers and booleans are taken as they are, to keep large integers from passing through a
// double; the rest are rounded from NumberAt.
int64_t TcxDBDataController::IntegerAt(int record, int item) const {
  if (IsNullAt(record, item)) return 0;
  Variant v = DataSet()->Cell(FieldOf(item), record);
  if (v.kind() == Variant::Kind::Integer) return v.AsInteger();
  if (v.kind() == Variant::Kind::Boolean) return v.AsBoolean() ? 1 : 0;
  return RoundedInteger(NumberAt(record, item), item);
}

bool TcxDBDataController::KeepsDecimals(int item) const {
  CheckItem(item);
  const int f = FieldOf(item);
  return f >= 0 && DataSet()->CellType(f) == TFieldType::ftFMTBcd;
}

bool TcxDBDataController::DecimalAt(int record, int item, TBcd& out) const {
  // IsNullAt comes first because it also checks both indexes and rules out a column without a
  // field.
  if (IsNullAt(record, item) || !KeepsDecimals(item)) return false;
  out = DataSet()->CellDecimal(FieldOf(item), record);
  return true;
}

std::string_view TcxDBDataController::TextAt(int record, int item) const {
  if (IsNullAt(record, item)) return {};
  return DataSet()->CellText(FieldOf(item), record);
}

// The cursor moves first, so that a client told of the focus reads the
// focused record through the dataset too.
void TcxDBDataController::ChangeFocusedRecordIndex(int record) {
  if (record != -1) CheckIndex(record, RecordCount(), "Record index");  // -1: no focus
  // Dataset record numbers start at 1, so record 0 becomes RecNo 1. Clearing the focus with -1
  // leaves the cursor where it is. The base call comes last and sets the focus even if moving the
  // cursor led to SourceChanged, which clears it.
  if (record >= 0)
    if (TDataSet* ds = DataSet()) ds->SetRecNo(record + 1);
  TcxDataController::ChangeFocusedRecordIndex(record);
}

}  // namespace vcl
