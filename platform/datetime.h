// A point in time as the framework and its spreadsheets count it.
#pragma once

namespace vcl {

// Days since 1899-12-30, fraction = time of day (also a spreadsheet's
// serial date for dates after 1900-03-01).
struct TDateTime {
  double value = 0;
  bool operator==(const TDateTime&) const = default;
  auto operator<=>(const TDateTime&) const = default;
};

}  // namespace vcl
