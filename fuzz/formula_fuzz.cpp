// Any text as a formula: parsing never throws, evaluation never crashes,
// and what compiles decompiles to text that compiles to the same tokens.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/utf8.h"
#include "platform/xls/formula.h"

namespace {
struct Cells : xls::CellSource {
  xls::Value Cell(int, int row, int col) const override { return (row + col) % 3 == 0 ? xls::Value(1.5) : xls::Value("x"); }
  int SheetIndex(std::string_view name) const override { return name == "S2" ? 1 : (name == "S1" ? 0 : -1); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  xls::Formula f = xls::Formula::Parse(text);
  Cells cells;
  xls::Evaluate(f, 0, cells);
  xls::SheetNames names{{"S1", "S2"}};
  std::vector<uint8_t> rgce;
  try {
    rgce = xls::CompileFormula(text, names);
  } catch (const xls::FormulaError&) {
    return 0;
  }
  if (!base::IsValidUtf8(text)) return 0;  // the round trip is promised for UTF-8
  std::string back = xls::DecompileFormula(rgce, names, {0, 1});
  if (xls::CompileFormula(back, names) != rgce) __builtin_trap();
  return 0;
}
