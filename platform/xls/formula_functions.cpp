// Excel's built-in sheet functions as BIFF8 numbers them, shared by the
// parser, the evaluator and the BIFF8 compiler and decompiler.
#include "platform/xls/formula.h"
#include "platform/base/utf8.h"

namespace xls {
namespace formula_detail {

namespace {


// Built-in functions by BIFF8 index. Checked against [MS-XLS] 2.5.198.17 Ftab
// and the tables of xlrd and xlwt; argument limits are BIFF8's (30).
constexpr FunctionInfo kFunctions[] = {
    {"COUNT", 0, 1, 30, 'V', "R"},
    {"IF", 1, 2, 3, 'R', "Vrr"},
    {"ISNA", 2, 1, 1, 'V', "V"},
    {"ISERROR", 3, 1, 1, 'V', "V"},
    {"SUM", 4, 1, 30, 'V', "R"},
    {"AVERAGE", 5, 1, 30, 'V', "R"},
    {"MIN", 6, 1, 30, 'V', "R"},
    {"MAX", 7, 1, 30, 'V', "R"},
    {"ROW", 8, 0, 1, 'V', "R"},
    {"COLUMN", 9, 0, 1, 'V', "R"},
    {"NA", 10, 0, 0, 'V', ""},
    {"NPV", 11, 2, 30, 'V', "VR"},
    {"STDEV", 12, 1, 30, 'V', "R"},
    {"DOLLAR", 13, 1, 2, 'V', "V"},
    {"FIXED", 14, 1, 3, 'V', "V"},
    {"SIN", 15, 1, 1, 'V', "V"},
    {"COS", 16, 1, 1, 'V', "V"},
    {"TAN", 17, 1, 1, 'V', "V"},
    {"ATAN", 18, 1, 1, 'V', "V"},
    {"PI", 19, 0, 0, 'V', ""},
    {"SQRT", 20, 1, 1, 'V', "V"},
    {"EXP", 21, 1, 1, 'V', "V"},
    {"LN", 22, 1, 1, 'V', "V"},
    {"LOG10", 23, 1, 1, 'V', "V"},
    {"ABS", 24, 1, 1, 'V', "V"},
    {"INT", 25, 1, 1, 'V', "V"},
    {"SIGN", 26, 1, 1, 'V', "V"},
    {"ROUND", 27, 2, 2, 'V', "V"},
    {"LOOKUP", 28, 2, 3, 'V', "VR"},
    {"INDEX", 29, 2, 4, 'R', "RV"},
    {"REPT", 30, 2, 2, 'V', "V"},
    {"MID", 31, 3, 3, 'V', "V"},
    {"LEN", 32, 1, 1, 'V', "V"},
    {"VALUE", 33, 1, 1, 'V', "V"},
    {"TRUE", 34, 0, 0, 'V', ""},
    {"FALSE", 35, 0, 0, 'V', ""},
    {"AND", 36, 1, 30, 'V', "R"},
    {"OR", 37, 1, 30, 'V', "R"},
    {"NOT", 38, 1, 1, 'V', "V"},
    {"MOD", 39, 2, 2, 'V', "V"},
    {"VAR", 46, 1, 30, 'V', "R"},
    {"TEXT", 48, 2, 2, 'V', "V"},
    {"PV", 56, 3, 5, 'V', "V"},
    {"FV", 57, 3, 5, 'V', "V"},
    {"NPER", 58, 3, 5, 'V', "V"},
    {"PMT", 59, 3, 5, 'V', "V"},
    {"RATE", 60, 3, 6, 'V', "V"},
    {"IRR", 62, 1, 2, 'V', "RV"},
    {"RAND", 63, 0, 0, 'V', ""},
    {"MATCH", 64, 2, 3, 'V', "VRR"},
    {"DATE", 65, 3, 3, 'V', "V"},
    {"TIME", 66, 3, 3, 'V', "V"},
    {"DAY", 67, 1, 1, 'V', "V"},
    {"MONTH", 68, 1, 1, 'V', "V"},
    {"YEAR", 69, 1, 1, 'V', "V"},
    {"WEEKDAY", 70, 1, 2, 'V', "V"},
    {"HOUR", 71, 1, 1, 'V', "V"},
    {"MINUTE", 72, 1, 1, 'V', "V"},
    {"SECOND", 73, 1, 1, 'V', "V"},
    {"NOW", 74, 0, 0, 'V', ""},
    {"AREAS", 75, 1, 1, 'V', "R"},
    {"ROWS", 76, 1, 1, 'V', "R"},
    {"COLUMNS", 77, 1, 1, 'V', "R"},
    {"OFFSET", 78, 3, 5, 'R', "RV"},
    {"SEARCH", 82, 2, 3, 'V', "V"},
    {"TRANSPOSE", 83, 1, 1, 'A', "A"},
    {"TYPE", 86, 1, 1, 'V', "V"},
    {"ATAN2", 97, 2, 2, 'V', "V"},
    {"ASIN", 98, 1, 1, 'V', "V"},
    {"ACOS", 99, 1, 1, 'V', "V"},
    {"CHOOSE", 100, 2, 30, 'R', "Vr"},
    {"HLOOKUP", 101, 3, 4, 'V', "VRRV"},
    {"VLOOKUP", 102, 3, 4, 'V', "VRRV"},
    {"ISREF", 105, 1, 1, 'V', "R"},
    {"LOG", 109, 1, 2, 'V', "V"},
    {"CHAR", 111, 1, 1, 'V', "V"},
    {"LOWER", 112, 1, 1, 'V', "V"},
    {"UPPER", 113, 1, 1, 'V', "V"},
    {"PROPER", 114, 1, 1, 'V', "V"},
    {"LEFT", 115, 1, 2, 'V', "V"},
    {"RIGHT", 116, 1, 2, 'V', "V"},
    {"EXACT", 117, 2, 2, 'V', "V"},
    {"TRIM", 118, 1, 1, 'V', "V"},
    {"REPLACE", 119, 4, 4, 'V', "V"},
    {"SUBSTITUTE", 120, 3, 4, 'V', "V"},
    {"CODE", 121, 1, 1, 'V', "V"},
    {"FIND", 124, 2, 3, 'V', "V"},
    {"CELL", 125, 1, 2, 'V', "VR"},
    {"ISERR", 126, 1, 1, 'V', "V"},
    {"ISTEXT", 127, 1, 1, 'V', "V"},
    {"ISNUMBER", 128, 1, 1, 'V', "V"},
    {"ISBLANK", 129, 1, 1, 'V', "V"},
    {"T", 130, 1, 1, 'V', "R"},
    {"N", 131, 1, 1, 'V', "R"},
    {"DATEVALUE", 140, 1, 1, 'V', "V"},
    {"TIMEVALUE", 141, 1, 1, 'V', "V"},
    {"CLEAN", 162, 1, 1, 'V', "V"},
    {"COUNTA", 169, 1, 30, 'V', "R"},
    {"PRODUCT", 183, 1, 30, 'V', "R"},
    {"FACT", 184, 1, 1, 'V', "V"},
    {"ISNONTEXT", 190, 1, 1, 'V', "V"},
    {"TRUNC", 197, 1, 2, 'V', "V"},
    {"ISLOGICAL", 198, 1, 1, 'V', "V"},
    {"ROUNDUP", 212, 2, 2, 'V', "V"},
    {"ROUNDDOWN", 213, 2, 2, 'V', "V"},
    {"RANK", 216, 2, 3, 'V', "VRV"},
    {"DAYS360", 220, 2, 3, 'V', "V"},
    {"TODAY", 221, 0, 0, 'V', ""},
    {"MEDIAN", 227, 1, 30, 'V', "R"},
    {"SUMPRODUCT", 228, 1, 30, 'V', "A"},
    {"FLOOR", 285, 2, 2, 'V', "V"},
    {"CEILING", 288, 2, 2, 'V', "V"},
    {"CONCATENATE", 336, 1, 30, 'V', "V"},
    {"POWER", 337, 2, 2, 'V', "V"},
    {"RADIANS", 342, 1, 1, 'V', "V"},
    {"DEGREES", 343, 1, 1, 'V', "V"},
    {"SUBTOTAL", 344, 2, 30, 'V', "VR"},
    {"SUMIF", 345, 2, 3, 'V', "RVR"},
    {"COUNTIF", 346, 2, 2, 'V', "RV"},
    {"COUNTBLANK", 347, 1, 1, 'V', "R"},
    {"HYPERLINK", 359, 1, 2, 'V', "V"},
    {"AVERAGEA", 361, 1, 30, 'V', "R"},
    {"MAXA", 362, 1, 30, 'V', "R"},
    {"MINA", 363, 1, 30, 'V', "R"},
};

}  // namespace

// The span views a static constexpr array, so it stays valid for the whole run and nobody has to
// free it. Other code refers to a function by its position in this table, and that position
// differs from the BIFF8 id as soon as the ids have gaps: MOD is at position 39 with id 39, but
// VAR is at position 40 with id 46. Inserting or moving a row therefore shifts the positions
// behind it, so positions should not be stored outside the running program.
std::span<const FunctionInfo> Functions() { return kFunctions; }

// Scans the table from the top, ignoring case, and gives back the position of the match, not its
// BIFF8 id: "var" yields 40, where the row's id is 46. Parser::Call keeps this position in
// Node::func, and both the argument check and the printer use it as an index into Functions().
// Since the printer takes the name from the table, a formula typed as "sum(1)" comes out as
// "SUM(1)".
int FindFunction(std::string_view name) {
  for (size_t i = 0; i < std::size(kFunctions); ++i)
    if (base::EqualsNoCase(name, kFunctions[i].name)) return int(i);
  // -1 can't be a position, so callers must test for it before indexing Functions(); Parser::Call
  // turns it into a Name error.
  return -1;
}

// Turns the id into a table position, the same kind of number FindFunction returns. The search is
// needed because ids have gaps and can't serve as indexes: id 48 gives position 41 (TEXT), while
// id 40 has no row and gives -1 even though 40 is a valid position.
int FindFunctionById(uint16_t id) {
  for (size_t i = 0; i < std::size(kFunctions); ++i)
    if (kFunctions[i].id == id) return int(i);
  // An id without a row ends here, so an id taken from outside needs this result checked before it
  // is used as an index.
  return -1;
}

}  // namespace formula_detail
}  // namespace xls
