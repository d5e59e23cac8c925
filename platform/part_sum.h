// A sum of a summed column's parts, as the split rows and the check of the
// sums add them up. Inside the platform: gridview.cpp and
// grid_reconcile.cpp.
#pragma once
#include <cstdint>

#include "platform/numfmt.h"
#include "platform/variant.h"

namespace vcl {

// One summed column's part: whole numbers exactly while they fit, as the
// grid sums them; a column of exact decimals exactly; anything else as a
// compensated sum.
struct PartSum {
  TWholeSum whole;
  TKahanSum wide;
  TBcdSum decimal;
  int64_t count = 0;
  bool fractional = false;
  bool decimals = false;
  void Add(int64_t v) { whole.Add(v); }
  void Add(double v) {
    fractional = true;
    wide.Add(v);
  }
  void Add(const TBcd& v) {
    decimals = true;
    decimal.Add(v);
  }
  // Decimals past 38 digits: no figure to show.
  bool Overflowed() const { return decimals && !decimal.Exact(); }
  Variant Value() const {
    // A column's parts are all of one kind: a decimal column's all decimals.
    if (decimals) return Variant(decimal.Value());
    if (!fractional) return whole.Exact() ? Variant(whole.Integer()) : Variant(whole.Value());
    TKahanSum all = wide;
    if (whole.Integer() != 0 || !whole.Exact()) all.Add(whole.Value());
    return Variant(all.Value());
  }
};

}  // namespace vcl
