// Any bytes as a database's decimal text, split in two: each reads or is
// refused; what reads shows as a text that reads back as the same decimal,
// rounds and formats without failing, and two of them compare and add up
// consistently (a + b, when exact, lies on b's side of a).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/bcd.h"
#include "platform/numfmt.h"

namespace {
using vcl::TBcd;

void Check(const TBcd& d) {
  for (const std::string& text : {d.Text(), d.Fixed(d.Scale())}) {
    TBcd back;
    if (!TBcd::TryParse(text, back) || !(back == d)) std::abort();
  }
  for (int places = 0; places < 4; ++places) {
    TBcd r;
    if (d.Round(places, r) && r.Scale() > places) std::abort();
  }
  vcl::FormatBcd("#,##0.00元", d);
  (void)vcl::CarriesFen(d);
}

int Sign(const TBcd& d) { return (d.Units() > 0) - (d.Units() < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('|');
  TBcd a, b;
  const bool readA = TBcd::TryParse(all.substr(0, cut), a);
  const bool readB = cut != std::string_view::npos && TBcd::TryParse(all.substr(cut + 1), b);
  if (readA) Check(a);
  if (readB) Check(b);
  if (!readA || !readB) return 0;
  if (vcl::Compare(a, b) != -vcl::Compare(b, a)) std::abort();
  vcl::TBcdSum sum;
  sum.Add(a);
  sum.Add(b);
  if (sum.Exact()) {
    Check(sum.Value());
    if (Sign(b) != vcl::Compare(sum.Value(), a)) std::abort();
  }
  return 0;
}
