#include "platform/gridview.h"

#include <cmath>
#include <string>
#include <vector>

#include "platform/numfmt.h"
#include "platform/part_sum.h"
#include "platform/text.h"

namespace vcl {

namespace {

// A sum as added up from its parts, and whether any part held a value.
struct Total {
  PartSum sum;
  double magnitude = 0;  // the sum of the parts' sizes
  bool any = false;
  void Add(const Variant& v) {
    if (v.IsNull()) return;
    any = true;
    magnitude += std::fabs(v.ToNumber());
    if (v.kind() == Variant::Kind::Integer)
      sum.Add(v.AsInteger());
    else if (v.kind() == Variant::Kind::Decimal)
      sum.Add(v.AsDecimal());
    else
      sum.Add(v.ToNumber());
  }
  Variant Value() const { return any && !sum.Overflowed() ? sum.Value() : Variant(); }
};

// Equal as the sums a person reads: exact for whole numbers; otherwise to
// far below any shown decimal, scaled by the parts' sizes, which bound how
// far two orders of adding the same values can drift. NaN never agrees.
bool Agrees(const Total& parts, const Variant& whole) {
  const Variant sum = parts.Value();
  if (sum.IsNull() || whole.IsNull()) return sum.IsNull() && (whole.IsNull() || whole.ToNumber() == 0);
  if (sum.kind() == Variant::Kind::Integer && whole.kind() == Variant::Kind::Integer) return sum == whole;
  if (sum.kind() == Variant::Kind::Decimal && whole.kind() == Variant::Kind::Decimal) return sum.AsDecimal() == whole.AsDecimal();
  const double a = sum.ToNumber(), b = whole.ToNumber();
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return std::fabs(a - b) <= std::max(1e-9, 1e-12 * std::max(parts.magnitude, std::fabs(b)));
}

std::string Figure(const Variant& v) {
  if (v.IsNull()) return "（无）";
  return v.kind() == Variant::Kind::Decimal ? v.AsDecimal().Text() : FormatFloat("", v.ToNumber());
}

// Figures as they are shown, added exactly: each is its value rounded at
// the places its pattern shows, counted in units of `places` (the finest
// place of the figures compared). A figure that its 15 digits cannot show
// to those places, or a sum past 64 bits, leaves nothing to compare.
struct ShownSum {
  int places = 0;
  int64_t units = 0;
  bool exact = true;

  void Add(const Variant& v, const std::string& format) {
    int64_t u = 0;
    if (!Units(v, format, u) || __builtin_add_overflow(units, u, &units)) exact = false;
  }
  bool Units(const Variant& v, const std::string& format, int64_t& out) const {
    if (v.IsNull()) {
      out = 0;
      return true;
    }
    const int shown = PatternDecimals(format);
    if (shown < 0 || shown > places) return false;
    if (v.kind() == Variant::Kind::Decimal) {
      TBcd r, at;
      if (!v.AsDecimal().Round(shown, r) || !r.Rescaled(places, at)) return false;
      if (at.Units() > INT64_MAX || at.Units() < INT64_MIN) return false;
      out = static_cast<int64_t>(at.Units());
      return true;
    }
    const double scaled = RoundDecimal(v.ToNumber(), shown) * std::pow(10.0, places);
    if (!(std::fabs(scaled) < 1e15)) return false;
    out = std::llround(scaled);
    return true;
  }
  static std::string Text(int64_t units, int places) {
    const uint64_t a = units < 0 ? uint64_t(0) - uint64_t(units) : uint64_t(units);
    uint64_t scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    std::string t = (units < 0 ? "-" : "") + std::to_string(a / scale);
    if (places > 0) {
      std::string fraction = std::to_string(a % scale);
      t += "." + std::string(static_cast<size_t>(places) - fraction.size(), '0') + fraction;
    }
    return t;
  }
};

// The places both patterns can be compared at: the finer one's, or -1
// for a general pattern, which shows no fixed places.
int ComparedPlaces(const std::string& a, const std::string& b) {
  const int pa = PatternDecimals(a), pb = PatternDecimals(b);
  return pa < 0 || pb < 0 ? -1 : std::max(pa, pb);
}

}  // namespace

std::string TGridViewRows::Reconcile() const {
  const TcxDataSummary& summary = dc_.Summary();
  const auto& footerItems = summary.FooterSummaryItems;
  const auto& groupItems = summary.DefaultGroupSummaryItems;
  const int groups = dc_.GroupCount();
  const TcxGridColumn* grouping = view_.GroupingColumn();
  const std::string groupsName = "各" + (grouping ? grouping->Caption() : std::string("组")) + "小计之和";
  bool checkedGroups = false;
  auto fail = [](const std::string& column, const std::string& what, const Variant& parts, const std::string& whole, const Variant& value) {
    throw EPlatformError("合计不符：" + column + " " + what + " " + Figure(parts) + "，" + whole + " " + Figure(value));
  };
  // The same of the figures as printed: the parts shown add up to the
  // whole shown, to the last place shown.
  auto checkShown = [](const ShownSum& parts, const Variant& whole, const std::string& format, const std::string& column,
                       const std::string& what, auto&& wholeName) {
    int64_t units;
    if (!parts.exact || !parts.Units(whole, format, units) || units == parts.units) return;
    throw EPlatformError("合计不符：" + column + " 所示" + what + " " + ShownSum::Text(parts.units, parts.places) + "，所示" +
                         wholeName() + " " + ShownSum::Text(units, parts.places));
  };
  // The group sums against the footer, per column summed in both.
  for (size_t i = 0; i < footerItems.size() && groups > 0; ++i) {
    const TcxSummaryItem& f = footerItems[i];
    // Columns are found by identity, never dereferenced: an item may name
    // another view's column that has gone.
    int item = -1;
    for (int c = 0; c < view_.GetColumnCount() && item < 0; ++c)
      if (view_.GetColumn(c) == f.Column) item = c;
    if (item < 0 || f.Kind != TcxSummaryKind::skSum) continue;
    for (size_t j = 0; j < groupItems.size(); ++j) {
      const TcxSummaryItem& g = groupItems[j];
      if (g.Column != f.Column || g.Kind != TcxSummaryKind::skSum) continue;
      Total t;
      const std::string& partFormat = summary.GroupSummaryFormat(static_cast<int>(j));
      const std::string& wholeFormat = summary.FooterSummaryFormat(static_cast<int>(i));
      ShownSum shown{ComparedPlaces(partFormat, wholeFormat)};
      shown.exact = shown.places >= 0;
      for (int k = 0; k < groups; ++k) {
        const Variant part = summary.GroupSummaryValue(k, static_cast<int>(j));
        t.Add(part);
        if (shown.exact) shown.Add(part, partFormat);
      }
      const Variant whole = summary.FooterSummaryValue(static_cast<int>(i));
      const std::string& caption = view_.GetColumn(item)->Caption();
      if (!Agrees(t, whole)) fail(caption, groupsName, t.Value(), kFooterLabel, whole);
      checkShown(shown, whole, wholeFormat, caption, groupsName, [] { return std::string(kFooterLabel); });
      checkedGroups = true;
      break;
    }
  }
  // Each split against the row it splits.
  const int splitColumn = snapshot_->splitColumn;
  const std::string splitName = splitColumn >= 0 ? "各" + view_.GetColumn(splitColumn)->Caption() + "之和" : std::string();
  TGridViewRows reader = Reader();
  TGridViewRow row;
  for (const SplitRows& s : splits_) {
    reader.GetBase(s.after, row);
    for (size_t c = 0; c < columns_.size(); ++c) {
      // The parts are shown with the pattern of the sum they split.
      const std::string& format = row.Cells[c].Format;
      Total t;
      ShownSum shown{ComparedPlaces(format, format)};
      shown.exact = shown.places >= 0;
      bool summed = false;
      for (const SplitPart& p : s.parts) {
        summed = summed || !p.sums[c].IsNull();
        t.Add(p.sums[c]);
        if (shown.exact) shown.Add(p.sums[c], format);
      }
      if (!summed && row.Cells[c].Value.IsNull()) continue;
      if (static_cast<int>(c) == row.Label) continue;
      auto whole = [&] {
        return s.group >= 0 ? dc_.GetDisplayText(dc_.GroupRecord(s.group, 0), grouping->Index()) + " " + kGroupFooterLabel : std::string(kFooterLabel);
      };
      if (!Agrees(t, row.Cells[c].Value)) fail(columns_[c].Caption, splitName, t.Value(), whole(), row.Cells[c].Value);
      if (shown.exact) checkShown(shown, row.Cells[c].Value, format, columns_[c].Caption, splitName, whole);
    }
  }
  std::string said;
  if (checkedGroups) said = groupsName + " = " + kFooterLabel;
  if (!splits_.empty()) said += (said.empty() ? splitName + " = " + kFooterLabel : " = " + splitName);
  return said.empty() ? said : "已核对：" + said;
}

}  // namespace vcl
