// A sum of a summed column's parts, as the split rows and the check of the
// sums add them up. Inside the platform: gridview.cpp and
// grid_reconcile.cpp.
#pragma once
#include <cstdint>

#include "platform/numfmt.h"
#include "platform/variant.h"

namespace vcl {

// One summed column's part: whole numbers exactly while they fit, as the
// grid sums them; anything else as a compensated sum.
struct PartSum {
  TWholeSum whole;
  TKahanSum wide;
  int64_t count = 0;
  bool fractional = false;
  void Add(int64_t v) { whole.Add(v); }
  void Add(double v) {
    fractional = true;
    wide.Add(v);
  }
  Variant Value() const {
    if (!fractional) return whole.Exact() ? Variant(whole.Integer()) : Variant(whole.Value());
    TKahanSum all = wide;
    if (whole.Integer() != 0 || !whole.Exact()) all.Add(whole.Value());
    return Variant(all.Value());
  }
};

}  // namespace vcl
