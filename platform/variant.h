// The platform's variant: Null, integer, float, text (UTF-8), boolean,
// date-time, exact decimal.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "platform/bcd.h"
#include "platform/datetime.h"

namespace vcl {

struct Null {
  bool operator==(const Null&) const = default;
};

class Variant {
 public:
  enum class Kind { Null, Integer, Float, Text, Boolean, DateTime, Decimal };

  Variant() = default;
  Variant(int64_t i) : v_(i) {}
  Variant(int i) : v_(int64_t{i}) {}
  Variant(double d) : v_(d) {}
  Variant(std::string s) : v_(std::move(s)) {}
  Variant(const char* s) : v_(std::string(s)) {}
  Variant(bool b) : v_(b) {}
  Variant(TDateTime d) : v_(d) {}
  Variant(const TBcd& d) : v_(d) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool IsNull() const { return kind() == Kind::Null; }
  int64_t AsInteger() const { return std::get<int64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  const std::string& AsText() const { return std::get<std::string>(v_); }
  bool AsBoolean() const { return std::get<bool>(v_); }
  TDateTime AsDateTime() const { return std::get<TDateTime>(v_); }
  const TBcd& AsDecimal() const { return std::get<TBcd>(v_); }

  // The text form a person reads (numbers with up to 15 significant digits,
  // decimals as TBcd::Text shows them,
  // dates as yyyy-mm-dd[ hh:nn:ss], booleans True/False, Null as "").
  std::string ToText() const;
  // Numeric value of a number, boolean or date; throws for text and Null.
  double ToNumber() const;

  bool operator==(const Variant&) const = default;

 private:
  std::variant<Null, int64_t, double, std::string, bool, TDateTime, TBcd> v_;
};

// Equality as the variant comparison of the platform decides it: text
// against text is exact; text against a number or date is equal when the
// text reads as that number or date; text that does not read as one is
// simply not equal (no error). Null equals nothing.
bool VariantEquals(const Variant& a, const Variant& b);

}  // namespace vcl
