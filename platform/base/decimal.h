// Numbers as the decimal a person sees: the value taken to 15 significant
// digits, the precision a spreadsheet shows and rounds at. The formula
// engine and the platform's number patterns both round through here, so
// that a cell and a grid never show the same value differently.
#pragma once
#include <string>

namespace base {

// d to 15 significant digits: digits holds all 15 (trailing zeros kept),
// value = d1.d2d3... x 10^exponent. d is finite.
struct Decimal15 {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
Decimal15 ToDecimal15(double d);

// d taken to 15 significant digits (0, infinities and NaN unchanged).
double Round15(double d);

enum class RoundMode { HalfAway, Up, Down };

// Rounds the 15-digit decimal of x at `places` after the point (before it
// when negative): 2.675 -> 2.68, 0.15 -> 0.2, 8979.249999999998 -> 8979.3.
// Up and Down go away from and towards zero. A place beyond the 15 digits
// leaves x as it is.
double RoundDecimal15(double x, int places, RoundMode mode);

// A number's text in a spreadsheet's General format: up to 15 significant
// digits, scientific for very large or small magnitudes ("1E+20", "1E-10").
std::string NumberToText(double d);

}  // namespace base
