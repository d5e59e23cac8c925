/*
 * Writes cells into the typed column stores and converts a store when its column changes type.
 * Text from a dataset is shared rather than copied while a fill runs in step with it; Settle ends
 * such a fill early. Typed cells remember what each source text was read as, so a repeated text is
 * parsed once where the cache allows it. Exact decimals lie in a side table that rows refer to by
 * id, with id 0 kept for Null.
 */
#include "platform/grid_store.h"

#include <bit>

namespace vcl::gridstore {

// The type is set before Resize, which picks the array to grow by it. All rows start Null.
std::unique_ptr<Store> MakeStore(const TcxGridColumn* column, size_t rows) {
  auto s = std::make_unique<Store>();
  s->column = column;
  s->typeName = column->DataBinding.ValueType;
  s->type = ValueTypeFromName(s->typeName);
  s->Resize(rows);
  return s;
}

// The new store replaces the old one only after every value is converted, so a value that Put
// refuses leaves the old store in place.
void Retype(std::unique_ptr<Store>& s, const TcxGridColumn& column) {
  s->Settle();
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

// With size 5 and follow 3, rows 0 to 2 keep the shared ids, while rows 3 and 4 are interned anew
// from `before`, whose ids mean nothing in this pool.
void Store::Settle() {
  if (!following) return;
  following = false;
  auto own = std::make_shared<base::TTextColumn>();
  own->pool = text->pool;
  own->ids.assign(text->ids.begin(), text->ids.begin() + static_cast<std::ptrdiff_t>(follow));
  own->ids.resize(size, base::kNullText);
  if (before)
    for (size_t r = follow; r < size && r < before->ids.size(); ++r)
      if (before->ids[r] != base::kNullText) own->ids[r] = own->pool.Intern(before->pool.Get(before->ids[r]));
  text = std::move(own);
  before.reset();
}

void Store::PutShared(size_t r, const std::shared_ptr<base::TTextColumn>& source, size_t record) {
  // Still in step: the shared column already holds this row, so only the mark moves on.
  if (following && text == source && r == follow && record == r) {
    if (++follow == size) {
      following = false;
      before.reset();
    }
    return;
  }
  // The first row of a fill in step: take the whole column, and keep what
  // was here until the fill has written every row.
  if (!following && r == 0 && record == 0 && text != source && source->ids.size() >= size) {
    before = blank ? nullptr : std::move(text);
    text = source;
    blank = false;
    following = size > 1;
    follow = 1;
    if (!following) before.reset();
    return;
  }
  // Out of step: PutString goes through OwnText, which settles a running fill and copies a shared
  // column before the write.
  PutString(r, source->pool.Get(source->ids[record]));
}

void Store::PutTextOf(size_t r, const std::shared_ptr<base::TTextColumn>& source, size_t record) {
  const uint32_t id = source->ids[record];
  // Compares ownership without locking the weak pointer. Ids belong to one source's pool, so
  // another source empties the cache.
  if (parsedSource.owner_before(source) || source.owner_before(parsedSource)) {
    parsedSource = source;
    parsedState.clear();
    parsedValue.clear();
  }
  if (id >= parsedState.size()) {
    parsedState.resize(source->pool.Size(), 0);
    parsedValue.resize(source->pool.Size(), 0);
  }
  switch (parsedState[id]) {
    case 1:
      if (UsesInts())
        ints[r] = static_cast<int64_t>(parsedValue[id]);
      else
        nums[r] = std::bit_cast<double>(parsedValue[id]);
      SetNullBit(r, false);
      blank = false;
      // This value was cached before the column began to keep decimals, so its decimal is made
      // from the double.
      if (KeepsDecimals()) KeepDecimalOf(r);
      return;
    case 2: Clear(r); return;
  }
  PutText(r, source->pool.Get(id));  // throws for text that is no value of the type
  if (KeepsDecimals()) return;  // a double would not give the decimal back: read again each time
  parsedState[id] = IsNull(r) ? 2 : 1;
  parsedValue[id] = UsesInts() ? static_cast<uint64_t>(ints[r]) : std::bit_cast<uint64_t>(nums[r]);
}

void Store::KeepDecimalOf(size_t r) {
  TBcd d;
  if (!TBcd::FromDouble(nums[r], d)) Refuse(FormatGeneral(nums[r]), "数字");
  decimalIds[r] = static_cast<uint32_t>(decimals.size());
  decimals.push_back(d);
}

// The first decimal converts the whole column: rows 1.5, Null, 2 get ids 1, 0, 2.
void Store::PutDecimal(size_t r, const TBcd& d) {
  if (!KeepsDecimals()) {
    decimals.assign(1, TBcd());  // id 0: Null
    decimalIds.assign(size, 0);
    for (size_t k = 0; k < size; ++k)
      if (!IsNull(k)) KeepDecimalOf(k);
  }
  decimalIds[r] = static_cast<uint32_t>(decimals.size());
  decimals.push_back(d);
  nums[r] = d.ToDouble();
  SetNullBit(r, false);
  blank = false;
}

void Store::PutDecimalOf(size_t r, const std::shared_ptr<base::TTextColumn>& source, size_t record) {
  const uint32_t id = source->ids[record];
  // Cached ids point into `decimals`, which PutDecimal builds afresh for a column that keeps none
  // yet.
  if (decimalSource.owner_before(source) || source.owner_before(decimalSource) || !KeepsDecimals()) {
    decimalSource = source;
    decimalOf.clear();
  }
  if (id >= decimalOf.size()) decimalOf.resize(source->pool.Size(), {0, 0.0});
  if (const auto [known, number] = decimalOf[id]; known != 0) {
    decimalIds[r] = known;
    nums[r] = number;
    SetNullBit(r, false);
    blank = false;
    return;
  }
  const std::string_view text = source->pool.Get(id);
  TBcd d;
  if (!TBcd::TryParse(text, d)) Refuse(text, "数字");
  PutDecimal(r, d);
  decimalOf[id] = {decimalIds[r], nums[r]};
}

// Renumbers in row order: ids 5, 0, 5, 3 become 1, 0, 1, 2. The cache by source id still holds old
// numbers and is dropped.
void Store::CompactDecimals() {
  std::vector<uint32_t> moved(decimals.size(), 0);
  std::vector<TBcd> kept(1);
  for (uint32_t& id : decimalIds) {
    if (id == 0) continue;
    if (moved[id] == 0) {
      moved[id] = static_cast<uint32_t>(kept.size());
      kept.push_back(decimals[id]);
    }
    id = moved[id];
  }
  decimals = std::move(kept);
  decimalOf.clear();
}

void Store::PutShownNumber(size_t r, double v) {
  if (shown.empty()) shown.resize(4096);
  const auto bits = std::bit_cast<uint64_t>(v);
  // The shift leaves the top 12 bits, 0 to 4095, which matches the 4096 entries: change both
  // together. A colliding number simply replaces the entry.
  Shown& e = shown[(bits * 0x9E3779B97F4A7C15ull) >> 52];
  if (e.used && e.bits == bits) {
    nums[r] = e.value;
    SetNullBit(r, false);
    blank = false;
    if (KeepsDecimals()) KeepDecimalOf(r);
    return;
  }
  PutText(r, FormatGeneral(v));  // throws for infinities and NaN
  e = {bits, nums[r], true};
}

}  // namespace vcl::gridstore
