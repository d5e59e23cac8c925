// Summaries: the aggregations over a group's records or all of them, their
// texts, and the controller's computation of every item.
#include <algorithm>
#include <cmath>

#include "platform/grid.h"
#include "platform/grid_store.h"
#include "platform/numfmt.h"
#include "platform/text.h"

namespace vcl {

using namespace gridstore;

namespace {

// Reads of one item for the aggregations: the unbound store straight, or
// the controller's virtual reads for other controllers.
struct StoreReader {
  // Holds a reference only, so the store must outlive the reader. Both readers offer the same
  // members, which lets the templates below take either. Integer reads `ints` directly and is
  // meant for Integer and Boolean columns.
  const Store& s;
  bool IsNull(int r) const { return s.IsNull(static_cast<size_t>(r)); }
  double Number(int r) const { return s.Number(static_cast<size_t>(r)); }
  int64_t Integer(int r) const { return s.ints[static_cast<size_t>(r)]; }
  std::string_view Text(int r) const { return s.Text(static_cast<size_t>(r)); }
  bool KeepsDecimals() const { return s.KeepsDecimals(); }
  const TBcd& Decimal(int r) const { return s.Decimal(static_cast<size_t>(r)); }
};
struct VirtualReader {
  const TcxDataController& c;
  int item;
  // Asked once, when the reader is made, and not again per record. It uses `c` and `item`, so it
  // must stay declared after them.
  bool keeps = c.KeepsDecimals(item);
  bool IsNull(int r) const { return c.IsNullAt(r, item); }
  double Number(int r) const { return c.NumberAt(r, item); }
  int64_t Integer(int r) const { return c.IntegerAt(r, item); }
  std::string_view Text(int r) const { return c.TextAt(r, item); }
  bool KeepsDecimals() const { return keeps; }
  TBcd Decimal(int r) const {
    TBcd d;
    c.DecimalAt(r, item, d);
    return d;
  }
};

// A whole-number sum past 64 bits, said with its column's name by the caller.
struct TWholeSumOverflow {};
// An exact decimal sum past 38 digits, the same.
struct TDecimalSumOverflow {};

// Sums, averages and extremes of a column that keeps exact decimals.
template <class Reader, class RecordAt>
Variant AggregateDecimals(const Reader& rd, TcxSummaryKind kind, int n, RecordAt recordAt) {
  // Aggregate deals with counts and skNone before calling this, so the kind is a sum, an average
  // or an extreme. `best` is the position of a record, -1 until the first value that is not Null.
  TBcdSum sum;
  int64_t count = 0;
  int best = -1;
  const bool wantMax = kind == TcxSummaryKind::skMax;
  for (int i = 0; i < n; ++i) {
    const int r = recordAt(i);
    if (rd.IsNull(r)) continue;
    ++count;
    if (kind == TcxSummaryKind::skSum || kind == TcxSummaryKind::skAverage) {
      sum.Add(rd.Decimal(r));
    } else if (best < 0) {
      best = r;
    } else {
      // The comparison is strict, so among equal values the first record met stays the best.
      const int c = Compare(rd.Decimal(r), rd.Decimal(best));
      if (wantMax ? c > 0 : c < 0) best = r;
    }
  }
  // No values at all give Null, not zero, so the summary shows as empty text.
  if (count == 0) return {};
  if (kind == TcxSummaryKind::skMin || kind == TcxSummaryKind::skMax) return Variant(rd.Decimal(best));
  // The average needs an exact sum as well, so it is refused along with the sum. Extremes have
  // returned above, since they never add anything.
  if (!sum.Exact()) throw TDecimalSumOverflow();
  if (kind == TcxSummaryKind::skSum) return Variant(sum.Value());
  // The sum is exact but the division is done in doubles, so an average comes back as a Float and
  // not as a Decimal.
  return Variant(sum.Value().ToDouble() / static_cast<double>(count));
}

// recordAt(i) for i in [0, n) names the records to aggregate.
template <class Reader, class RecordAt>
Variant Aggregate(const Reader& rd, TcxValueType type, TcxSummaryKind kind, int n, RecordAt recordAt) {
  using T = TcxValueType;
  int64_t count = 0;
  // A count looks only at Null, so it works for every type and also counts text that is no number.
  // Over no records it is 0, where the other kinds give Null.
  if (kind == TcxSummaryKind::skCount) {
    for (int i = 0; i < n; ++i) count += !rd.IsNull(recordAt(i));
    return Variant(count);
  }
  // skNone is kept out because AggregateDecimals would treat it as an average and return a figure.
  if (type == T::Float && rd.KeepsDecimals() && kind != TcxSummaryKind::skNone) return AggregateDecimals(rd, kind, n, recordAt);
  if (kind == TcxSummaryKind::skSum || kind == TcxSummaryKind::skAverage) {
    if (type == T::Integer || type == T::Boolean) {
      // A sum past the 64-bit range is no figure to show: refused (the
      // caller names the column), never shown rounded.
      TWholeSum sum;
      for (int i = 0; i < n; ++i) {
        int r = recordAt(i);
        if (rd.IsNull(r)) continue;
        sum.Add(rd.Integer(r));
        ++count;
      }
      if (count == 0) return {};
      if (kind == TcxSummaryKind::skSum) {
        if (!sum.Exact()) throw TWholeSumOverflow();
        return Variant(sum.Integer());
      }
      // Only the sum has to fit 64 bits. The average divides the total taken as a double, so it is
      // still given when the sum itself would be refused.
      return Variant(sum.Value() / static_cast<double>(count));
    }
    // Compensated summation carries along the part each addition rounds off. Plain addition of ten
    // times 0.1 ends at 0.9999999999999999.
    TKahanSum sum;
    for (int i = 0; i < n; ++i) {
      int r = recordAt(i);
      if (rd.IsNull(r)) continue;
      double d;
      if (type == T::String) {
        // Skipped before `count` grows, so such text does not pull an average down: "10", "abc",
        // "20" average to 15, not 10.
        if (!TryParseFloat(rd.Text(r), d)) continue;  // text that is no number does not count
      } else {
        d = rd.Number(r);
      }
      sum.Add(d);
      ++count;
    }
    // Also reached when a text column has values but none of them reads as a number.
    if (count == 0) return {};
    return Variant(kind == TcxSummaryKind::skSum ? sum.Value() : sum.Value() / static_cast<double>(count));
  }
  if (kind != TcxSummaryKind::skMin && kind != TcxSummaryKind::skMax) return {};
  bool wantMax = kind == TcxSummaryKind::skMax;
  // The position of the best record is kept rather than its value, so a text is copied once, for
  // the winner. Ties keep the first record, as the comparisons are strict.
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
      // Compared as integers, because doubles cannot tell large neighbours apart: 9007199254740992
      // and 9007199254740993 become the same double.
      better = wantMax ? rd.Integer(r) > rd.Integer(best) : rd.Integer(r) < rd.Integer(best);
    } else {
      better = wantMax ? rd.Number(r) > rd.Number(best) : rd.Number(r) < rd.Number(best);
    }
    if (better) best = r;
  }
  if (best < 0) return {};
  // The extreme keeps the column's own type, so the largest date comes back as a date and not as
  // its number.
  switch (type) {
    case T::String: return Variant(std::string(rd.Text(best)));
    case T::Integer: return Variant(rd.Integer(best));
    case T::Boolean: return Variant(rd.Integer(best) != 0);
    case T::Float: return Variant(rd.Number(best));
    case T::DateTime: return Variant(TDateTime{rd.Number(best)});
  }
  return {};
}

// Whether any of the first n records of a Float item carries 分.
template <class Reader>
bool AnyFen(const Reader& rd, int n) {
  // A column that keeps decimals is judged by them, not by the doubles beside them. Either scan
  // ends at the first hit, so only a column without one is read to the end.
  if (rd.KeepsDecimals()) {
    for (int r = 0; r < n; ++r)
      if (!rd.IsNull(r) && CarriesFen(rd.Decimal(r))) return true;
    return false;
  }
  for (int r = 0; r < n; ++r)
    if (!rd.IsNull(r) && CarriesFen(rd.Number(r))) return true;
  return false;
}

std::vector<ItemKey> Keys(const std::vector<TcxSummaryItem>& items) {
  std::vector<ItemKey> keys;
  keys.reserve(items.size());
  for (const auto& i : items) keys.push_back({i.Column, i.Kind, i.Format});
  return keys;
}

// Order counts too: results are stored by position, so two items that changed places need a new
// computation.
bool SameKeys(const std::vector<ItemKey>& keys, const std::vector<TcxSummaryItem>& items) {
  if (keys.size() != items.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].column != items[i].Column || keys[i].kind != items[i].Kind || keys[i].format != items[i].Format) return false;
  return true;
}

}  // namespace


// Uses the `format` passed in, not the item's own, because ComputeSummaries may have widened it.
// The pattern applies to numbers only; dates, texts and Booleans show as ToText gives them.
std::string SummaryText(const TcxSummaryItem& item, const Variant& value, std::string_view format) {
  if (!item.Column || value.IsNull()) return {};
  switch (value.kind()) {
    case Variant::Kind::Integer:
    case Variant::Kind::Float:
      if (format.empty()) return value.ToText();
      return FormatFloat(format, value.ToNumber());
    case Variant::Kind::Decimal: return format.empty() ? value.ToText() : FormatBcd(format, value.AsDecimal());
    default: return value.ToText();
  }
}

Variant TcxDataSummary::FooterSummaryValue(int item) const {
  // Has to come before the index check, since computing is what gives `footer_` its size.
  if (controller_) controller_->EnsureSummaries();
  CheckIndex(item, static_cast<int64_t>(footer_.size()), "Footer summary index");
  return footer_[static_cast<size_t>(item)];
}

std::string TcxDataSummary::FooterSummaryText(int item) const {
  // This call comes first: it brings the summaries up to date and checks `item`, which the plain
  // subscripts on the next line rely on.
  Variant v = FooterSummaryValue(item);
  return SummaryText(FooterSummaryItems[static_cast<size_t>(item)], v, footerFormats_[static_cast<size_t>(item)]);
}

// The reference lasts until the next ComputeSummaries, which clears the formats.
const std::string& TcxDataSummary::FooterSummaryFormat(int item) const {
  if (controller_) controller_->EnsureSummaries();
  CheckIndex(item, static_cast<int64_t>(footerFormats_.size()), "Footer summary index");
  return footerFormats_[static_cast<size_t>(item)];
}

const std::string& TcxDataSummary::GroupSummaryFormat(int item) const {
  if (controller_) controller_->EnsureSummaries();
  CheckIndex(item, static_cast<int64_t>(groupFormats_.size()), "Group summary index");
  return groupFormats_[static_cast<size_t>(item)];
}

Variant TcxDataSummary::GroupSummaryValue(int group, int item) const {
  if (controller_) controller_->EnsureSummaries();
  // The group is checked first because the range of `item` is taken from that group's own values.
  CheckIndex(group, static_cast<int64_t>(groups_.size()), "Group index");
  const auto& values = groups_[static_cast<size_t>(group)];
  CheckIndex(item, static_cast<int64_t>(values.size()), "Group summary index");
  return values[static_cast<size_t>(item)];
}

std::string TcxDataSummary::GroupSummaryText(int group, int item) const {
  // As in FooterSummaryText, this must run before the subscripts below: it computes and checks
  // both indexes.
  Variant v = GroupSummaryValue(group, item);
  return SummaryText(DefaultGroupSummaryItems[static_cast<size_t>(item)], v, groupFormats_[static_cast<size_t>(item)]);
}

// Lazy: reading a summary recomputes when the items differ from those last computed. The keys
// describe the items and not the data, so this comparison alone does not notice changed records.
// The const_cast lets const readers fill the cached results.
void TcxDataController::EnsureSummaries() const {
  EnsureBuilt();
  if (!SameKeys(impl_->footerKeys, summary_.FooterSummaryItems) || !SameKeys(impl_->groupKeys, summary_.DefaultGroupSummaryItems))
    const_cast<TcxDataController*>(this)->ComputeSummaries();
}

void TcxDataController::ComputeSummaries() {
  Impl& m = *impl_;
  int n = RecordCount();
  const auto& footerItems = summary_.FooterSummaryItems;
  const auto& groupItems = summary_.DefaultGroupSummaryItems;

  // Found by identity, never dereferenced: an item may name a column of
  // another view, which is not told to clear it when it goes.
  auto itemOf = [&](const TcxGridColumn* column) {
    // A null column ends the loop at once and gives -1, like a column of another view.
    for (int i = 0; i < view_.GetColumnCount() && column; ++i)
      if (view_.GetColumn(i) == column) return i;
    return -1;
  };
  // Runs fn with a reader for the item's column, or returns false when the
  // item shows nothing.
  auto withReader = [&](const TcxSummaryItem& it, auto&& fn) -> Variant {
    // What comes back for an item that shows nothing is a Null Variant: without a column, of kind
    // skNone, or with a column this view does not have.
    if (!it.Column || it.Kind == TcxSummaryKind::skNone) return {};
    const int item = itemOf(it.Column);
    if (item < 0) return {};
    TcxValueType type = ItemValueType(item);
    Variant v;
    try {
      // `fn` is generic and is compiled for both readers. Stores lie in the view's column order,
      // so the column's index finds its store.
      v = Unbound() ? fn(StoreReader{*m.stores[static_cast<size_t>(item)]}, type) : fn(VirtualReader{*this, item}, type);
    } catch (const TWholeSumOverflow&) {
      throw EPlatformError("“" + view_.GetColumn(item)->Caption() + "”列的合计超出了整数的范围");
    } catch (const TDecimalSumOverflow&) {
      throw EPlatformError("“" + view_.GetColumn(item)->Caption() + "”列的合计超出了数字的范围");
    }
    // A sum past the range of numbers is no amount to show.
    if (v.kind() == Variant::Kind::Float && !std::isfinite(v.AsFloat()))
      throw EPlatformError("“" + view_.GetColumn(item)->Caption() + "”列的合计超出了数字的范围");
    return v;
  };

  summary_.footer_.assign(footerItems.size(), Variant());
  for (size_t i = 0; i < footerItems.size(); ++i)
    summary_.footer_[i] = withReader(footerItems[i], [&](const auto& rd, TcxValueType type) {
      // The footer covers all records, so position k is simply record k, whatever the grouping or
      // collapsed groups.
      return Aggregate(rd, type, footerItems[i].Kind, n, [](int k) { return k; });
    });

  // One row of values per group, one value per item; without groups the table is empty.
  summary_.groups_.assign(m.groups.size(), std::vector<Variant>(groupItems.size()));
  for (size_t j = 0; j < groupItems.size(); ++j)
    for (size_t g = 0; g < m.groups.size(); ++g) {
      // A group's records are a consecutive run in `order`: with first 3 and count 2 they are
      // order[3] and order[4]. The pointer is good only while `order` stays unchanged.
      const int32_t* recs = m.order.data() + m.groups[g].first;
      summary_.groups_[g][j] = withReader(groupItems[j], [&](const auto& rd, TcxValueType type) {
        return Aggregate(rd, type, groupItems[j].Kind, m.groups[g].count, [recs](int k) { return recs[k]; });
      });
    }

  // The patterns shown: one scan of a money column for 分, stopping at the
  // first, and only for a column that some one-decimal sum shows.
  std::vector<std::pair<int, bool>> fen;  // item, carries 分
  auto shown = [&](const TcxSummaryItem& it) {
    // Everything but a one-decimal sum keeps its own pattern. With one decimal, a sum of 3.72
    // would show as 3.7 and lose its last digit.
    if (it.Kind != TcxSummaryKind::skSum || PatternDecimals(it.Format) != 1) return it.Format;
    const int item = itemOf(it.Column);
    if (item < 0 || ItemValueType(item) != TcxValueType::Float) return it.Format;
    // Items on the same column share one scan; the list lives only for this computation.
    auto known = std::find_if(fen.begin(), fen.end(), [item](const auto& f) { return f.first == item; });
    if (known == fen.end()) {
      // Scans all n records even for a group's item, so the sums of a column in the footer and in
      // the groups are widened alike.
      const bool any = Unbound() ? AnyFen(StoreReader{*m.stores[static_cast<size_t>(item)]}, n) : AnyFen(VirtualReader{*this, item}, n);
      known = fen.insert(fen.end(), {item, any});
    }
    return known->second ? WidenDecimals(it.Format, 2) : it.Format;
  };
  // One pattern per item in item order, so an index that is valid for the items is valid here too.
  summary_.footerFormats_.clear();
  for (const auto& it : footerItems) summary_.footerFormats_.push_back(shown(it));
  summary_.groupFormats_.clear();
  for (const auto& it : groupItems) summary_.groupFormats_.push_back(shown(it));

  // Recorded last: if a sum above throws, the old keys remain, and items that differ from them are
  // computed again at the next read.
  m.footerKeys = Keys(footerItems);
  m.groupKeys = Keys(groupItems);
}

}  // namespace vcl
