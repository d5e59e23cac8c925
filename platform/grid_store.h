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

#include "platform/base/textcolumn.h"
#include "platform/bcd.h"
#include "platform/grid.h"
#include "platform/text.h"

namespace vcl {
namespace gridstore {

inline constexpr uint32_t kNullId = base::kNullText;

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

// One column of an unbound view: a typed array, text dictionary-encoded,
// numbers with a null bit per cell. Reads assume the store is settled
// (see Settle); the controller settles its stores before it reads.
struct Store {
  const TcxGridColumn* column = nullptr;  // identity of the owning column
  std::string typeName;                   // as the column named it when typed
  TcxValueType type = TcxValueType::String;
  // String: ids and their dictionary. A fill from a dataset's text field
  // shares the dataset's column instead of copying it; shared, it is
  // copied before a write (at most `size` of its ids are this store's).
  std::shared_ptr<base::TTextColumn> text = std::make_shared<base::TTextColumn>();
  std::vector<int64_t> ints;   // Integer, Boolean
  std::vector<double> nums;    // Float, DateTime
  std::vector<uint64_t> nulls;  // numbers: bit set = Null
  // Float: once a value is written as an exact decimal (a decimal field's,
  // or text of more digits than a double shows), every value of the column
  // is kept as one too, so that its sums are exact: an id per row into
  // `decimals` (0: Null), the double of each beside it in `nums`.
  std::vector<uint32_t> decimalIds;
  std::vector<TBcd> decimals;
  size_t size = 0;
  bool blank = true;  // no value written since the store was made or emptied

  // A fill in step with a dataset column (row r from its record r): rows
  // below `follow` are the shared column's; the others still hold what
  // `before` holds (null: all Null) until the fill reaches the end.
  bool following = false;
  size_t follow = 0;
  std::shared_ptr<base::TTextColumn> before;

  uint32_t Id(size_t r) const { return text->ids[r]; }
  const base::TTextPool& Pool() const { return text->pool; }
  std::string_view Text(size_t r) const { return text->pool.Get(text->ids[r]); }
  // For a write: settled, this store's own, `size` ids.
  base::TTextColumn& OwnText() {
    if (following) Settle();
    if (text.use_count() > 1) {
      auto own = std::make_shared<base::TTextColumn>(*text);
      own->ids.resize(size, base::kNullText);
      text = std::move(own);
    }
    return *text;
  }
  // Ends a fill that stopped out of step: the rows it did not reach get
  // back what they held.
  void Settle();
  // Row r takes the text of `source`'s cell `record`.
  void PutShared(size_t r, const std::shared_ptr<base::TTextColumn>& source, size_t record);

  // Texts read into a typed column repeat (dates above all): the value
  // read for each id of the dataset column they come from, and for the
  // other texts the last ones read, by hash (direct-mapped).
  struct Parsed {
    std::string text;
    double value = 0;
  };
  std::vector<Parsed> parsed;
  std::weak_ptr<base::TTextColumn> parsedSource;  // identity only
  std::vector<uint8_t> parsedState;         // per source id: 0 not read, 1 value, 2 blank
  std::vector<uint64_t> parsedValue;        // the integer, or the bits of the number
  // Typed cells from a dataset text field's cell.
  void PutTextOf(size_t r, const std::shared_ptr<base::TTextColumn>& source, size_t record);
  // Float cells from a number as its text shows it (15 digits).
  struct Shown {
    uint64_t bits = 0;
    double value = 0;
    bool used = false;
  };
  std::vector<Shown> shown;
  void PutShownNumber(size_t r, double v);

  bool KeepsDecimals() const { return !decimalIds.empty(); }
  const TBcd& Decimal(size_t r) const { return decimals[decimalIds[r]]; }
  // Float cells: an exact decimal; the decimal a double shows (in a column
  // that keeps decimals).
  void PutDecimal(size_t r, const TBcd& d);
  void KeepDecimalOf(size_t r);
  // Float cells from a decimal field's cell, read once per distinct text.
  std::weak_ptr<base::TTextColumn> decimalSource;  // identity only
  std::vector<std::pair<uint32_t, double>> decimalOf;  // per source id: the id in `decimals` (0 not read), its double
  void PutDecimalOf(size_t r, const std::shared_ptr<base::TTextColumn>& source, size_t record);
  // Writes add decimals and never take one back: a column refilled again
  // and again keeps only those its rows still hold.
  void CompactDecimals();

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
    if (type == TcxValueType::String) return Id(r) == base::kNullText;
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
    if (n == 0) blank = true;
    if (type == TcxValueType::String) {
      if (n == 0) {
        following = false;
        before.reset();
        text = std::make_shared<base::TTextColumn>();
      } else {
        OwnText().ids.resize(n, base::kNullText);
      }
    } else {
      if (UsesInts())
        ints.resize(n, 0);
      else
        nums.resize(n, 0);
      if (n == 0) {
        decimalIds.clear();
        decimals.clear();
        decimalOf.clear();
      } else if (KeepsDecimals()) {
        decimalIds.resize(n, 0);
        if (decimals.size() > 2 * n + 64) CompactDecimals();
      }
      nulls.resize((n + 63) / 64, ~uint64_t{0});
      for (size_t r = std::min(old, n); r < n; ++r) SetNullBit(r, true);
    }
    size = n;
  }

  void Clear(size_t r) {
    if (type == TcxValueType::String)
      OwnText().ids[r] = base::kNullText;
    else
      SetNullBit(r, true);
    if (KeepsDecimals()) decimalIds[r] = 0;
  }

  double Number(size_t r) const { return UsesInts() ? static_cast<double>(ints[r]) : nums[r]; }

  Variant Value(size_t r) const {
    if (IsNull(r)) return {};
    switch (type) {
      case TcxValueType::String: return Variant(std::string(Text(r)));
      case TcxValueType::Integer: return Variant(ints[r]);
      case TcxValueType::Boolean: return Variant(ints[r] != 0);
      case TcxValueType::Float: return KeepsDecimals() ? Variant(Decimal(r)) : Variant(nums[r]);
      case TcxValueType::DateTime: return Variant(TDateTime{nums[r]});
    }
    return {};
  }

  // Said as a clerk reads it: the column by its caption, the value as the
  // database gave it (made visible), what the column holds.
  [[noreturn]] void Refuse(std::string_view text, const char* what) const {
    std::string caption = column ? column->Caption() : std::string();
    throw EPlatformError("“" + caption + "”列的值“" + VisibleText(text) + "”不是" + what);
  }

  void PutString(size_t r, std::string_view s) {
    base::TTextColumn& t = OwnText();
    t.ids[r] = t.pool.Intern(s);
    blank = false;
  }

  void PutText(size_t r, std::string_view text) {
    if (type == TcxValueType::String) {
      PutString(r, text);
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
        if (!TryParseInteger(text, i)) Refuse(text, "整数");
        ints[r] = i;
        break;
      }
      case TcxValueType::Float: {
        double d;
        if (!TryParseFloat(text, d)) Refuse(text, "数字");
        // More digits than the double shows: the decimal itself.
        if (TBcd exact; TBcd::TryParse(text, exact) && !exact.ShowsAsDouble()) {
          PutDecimal(r, exact);
          return;
        }
        nums[r] = d;
        if (KeepsDecimals()) KeepDecimalOf(r);
        break;
      }
      case TcxValueType::DateTime:
        if (!ParseDate(text, nums[r])) Refuse(text, "日期时间");
        break;
      case TcxValueType::Boolean: {
        std::string_view t = trimmed;
        if (t == "1" || (t.size() == 4 && strncasecmp(t.data(), "true", 4) == 0))
          ints[r] = 1;
        else if (t == "0" || (t.size() == 5 && strncasecmp(t.data(), "false", 5) == 0))
          ints[r] = 0;
        else
          Refuse(text, "是否值");
        break;
      }
      case TcxValueType::String: break;
    }
    SetNullBit(r, false);
    blank = false;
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
    if (type == TcxValueType::Float && (v.kind() == K::Decimal || v.kind() == K::Integer)) {
      // A whole number of more digits than a double shows is a decimal too.
      const TBcd d = v.kind() == K::Decimal ? v.AsDecimal() : TBcd::FromInteger(v.AsInteger());
      if (v.kind() == K::Decimal || !d.ShowsAsDouble()) {
        PutDecimal(r, d);
        return;
      }
    }
    switch (type) {
      case TcxValueType::String: PutString(r, v.ToText()); return;
      case TcxValueType::Integer:
        if (v.kind() == K::Integer)
          ints[r] = v.AsInteger();
        else if (v.kind() == K::Boolean)
          ints[r] = v.AsBoolean() ? 1 : 0;
        else if (!TryWholeInteger(v.ToNumber(), ints[r]))  // a fraction is refused, never rounded
          Refuse(v.ToText(), "整数");
        break;
      case TcxValueType::Boolean: ints[r] = v.kind() == K::Boolean ? v.AsBoolean() : v.ToNumber() != 0; break;
      case TcxValueType::Float:
      case TcxValueType::DateTime:
        nums[r] = v.kind() == K::Boolean ? (v.AsBoolean() ? 1.0 : 0.0) : v.ToNumber();
        break;
    }
    SetNullBit(r, false);
    blank = false;
    if (KeepsDecimals()) KeepDecimalOf(r);
  }
};

std::unique_ptr<Store> MakeStore(const TcxGridColumn* column, size_t rows);
// A column whose value type was changed after values went in: convert what
// is there (rare; the form sets types before filling).
void Retype(std::unique_ptr<Store>& s, const TcxGridColumn& column);

// The summary items a computation was made for (the pattern too: the
// patterns shown are settled with the sums).
struct ItemKey {
  const TcxGridColumn* column;
  TcxSummaryKind kind;
  std::string format;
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
  // Records grouped, data order inside a group (or the sorted column's
  // order); without grouping empty unless sorted (then the rows' records).
  std::vector<int32_t> order;
  bool sorted = false;  // order inside groups is not data order

  // Rows: rowStart[g] is the row of group g's group row; the last entry is
  // the row count. Recomputed when expansion or the footer option changes.
  bool rowsDirty = true;
  TcxCustomGridTableView::TGroupFooters footerMode = TcxCustomGridTableView::TGroupFooters::gfInvisible;
  std::vector<int> rowStart;

  std::vector<gridstore::ItemKey> footerKeys, groupKeys;

  // Some store is in step with a dataset column: settle before reading.
  bool following = false;
  // The store of `item`, settled, once both indexes are checked: where every
  // typed read starts.
  const gridstore::Store& Read(const TcxDataController& c, int record, int item);
  void Settle() {
    if (!following) return;
    for (auto& s : stores) s->Settle();
    following = false;
  }

  bool FooterShown(const Group& g) const {
    using GF = TcxCustomGridTableView::TGroupFooters;
    return footerMode == GF::gfAlwaysVisible || (footerMode == GF::gfVisibleWhenExpanded && g.expanded);
  }
};

}  // namespace vcl
