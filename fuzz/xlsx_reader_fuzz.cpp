// Any bytes into the .xlsx reader: it parses or throws FormatError, within
// memory bounded by its caps. Every cell read lies within the sheet's grid
// and shows as text (dates from any serial); a formula's text moves as a
// shared formula would without failing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/xls/biff_format.h"
#include "platform/xls/workbook.h"
#include "platform/xlsx/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xls::Workbook book;
  try {
    book = xlsx::ParseWorkbook(std::span<const uint8_t>(data, size));
  } catch (const xls::FormatError&) {
    return 0;
  }
  for (size_t i = 0; i < book.SheetCount(); ++i)
    book.GetSheet(i).ForEachCell([&](uint32_t row, uint32_t col, const xls::Cell& c) {
      if (row >= xlsx::kLimits.rows || col >= xlsx::kLimits.cols) __builtin_trap();
      (void)xls::CellText(book, c);
      if (!c.formula.empty()) (void)xlsx::ShiftFormula(c.formula, 3, -2);
    });
  return 0;
}
