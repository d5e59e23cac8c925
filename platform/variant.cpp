/*
 * Turns variants into text or numbers and compares them across kinds. VariantEquals settles Null
 * first, then text against another kind by reading the text as that kind, and leaves most
 * remaining pairs to ToNumber.
 */
#include "platform/variant.h"

#include <cmath>

#include "platform/object.h"
#include "platform/text.h"

namespace vcl {

std::string Variant::ToText() const {
  switch (kind()) {
    case Kind::Null: return {};
    case Kind::Integer: return std::to_string(AsInteger());
    case Kind::Float: return FormatGeneral(AsFloat());
    case Kind::Text: return AsText();
    case Kind::Boolean: return AsBoolean() ? "True" : "False";
    case Kind::DateTime: {
      TDateTime d = AsDateTime();
      // A whole number of days shows the date alone, so midnight is not printed as a time: 2.0
      // gives a date, 2.5 a date and time.
      return d.value == std::floor(d.value) ? FormatDate(d) : FormatDateTime(d);
    }
    case Kind::Decimal: return AsDecimal().Text();
  }
  return {};
}

double Variant::ToNumber() const {
  switch (kind()) {
    case Kind::Integer: return static_cast<double>(AsInteger());
    case Kind::Float: return AsFloat();
    // True is -1, so VariantEquals finds it equal to the integer -1 and not to 1.
    case Kind::Boolean: return AsBoolean() ? -1.0 : 0.0;
    case Kind::DateTime: return AsDateTime().value;
    case Kind::Decimal: return AsDecimal().ToDouble();
    default: throw EPlatformError("Could not convert variant to a number");
  }
}

bool VariantEquals(const Variant& a, const Variant& b) {
  using K = Variant::Kind;
  // Even two Nulls differ here, unlike with operator==.
  if (a.IsNull() || b.IsNull()) return false;
  if (a.kind() == K::Text && b.kind() == K::Text) return a.AsText() == b.AsText();
  if (a.kind() == K::Text || b.kind() == K::Text) {
    const Variant& text = a.kind() == K::Text ? a : b;
    const Variant& other = a.kind() == K::Text ? b : a;
    if (other.kind() == K::DateTime) {
      TDateTime d;
      return TryParseDateTime(text.AsText(), d) && d == other.AsDateTime();
    }
    // Matches the exact spelling of ToText: "True" equals a true boolean, "true" does not.
    if (other.kind() == K::Boolean) return text.AsText() == other.ToText();
    if (other.kind() == K::Decimal) {
      TBcd d;
      return TBcd::TryParse(text.AsText(), d) && d == other.AsDecimal();
    }
    double n;
    return TryParseFloat(text.AsText(), n) && n == other.ToNumber();
  }
  if (a.kind() == K::Decimal && b.kind() == K::Decimal) return a.AsDecimal() == b.AsDecimal();
  // Text and Null have returned above, so ToNumber's throwing branch is out of reach. Integer 2
  // equals float 2.0.
  return a.ToNumber() == b.ToNumber();
}

}  // namespace vcl
