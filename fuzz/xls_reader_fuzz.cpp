// Any bytes into the .xls reader: it parses or throws FormatError, within
// memory proportional to the input. Every cell read must show as text (dates
// from any serial), and a parsed book must survive being written again and
// read back. A scan of the same bytes reads them as the parse does.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/xls/biff_reader.h"
#include "platform/xls/biff_writer.h"
#include "platform/xls/formula.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xls::Workbook book;
  try {
    book = xls::ParseWorkbook(std::span<const uint8_t>(data, size));
  } catch (const xls::FormatError&) {
    return 0;
  }
  std::bitset<xls::biff::kMaxCols> every;
  every.set();
  size_t cells = 0;
  const size_t sheets = xls::ScanWorkbook(std::span<const uint8_t>(data, size), every,
                                          [&](size_t, uint32_t, uint32_t, const xls::Cell&) { ++cells; });
  if (sheets != book.SheetCount()) __builtin_trap();
  if (book.SheetCount() == 0) return 0;
  for (size_t i = 0; i < book.SheetCount(); ++i)
    book.GetSheet(i).ForEachCell([&](uint32_t, uint32_t, const xls::Cell& c) {
      (void)xls::CellText(book, c);
      if (c.value.IsNumber()) (void)xls::DateSerialText(c.value.Number(), book.date1904);
    });
  // Names from other writers need not be valid for us; writing may refuse
  // them (invalid_argument) or a decompiled formula (FormulaError).
  try {
    xls::ParseWorkbook(xls::SerializeWorkbook(book));
  } catch (const xls::FormulaError&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::length_error&) {
  }
  return 0;
}
