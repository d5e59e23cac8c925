// Reading Office Open XML workbooks (.xlsx) as Excel, LibreOffice and
// openpyxl write them into the workbook model the .xls reader fills.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/xls/workbook.h"
#include "platform/xlsx/sheet_limits.h"

namespace xlsx {

// What one workbook may hold here: more than a person makes, and a bound
// on the memory a small hostile file can ask for (16 bytes a cell).
constexpr size_t kMaxSheets = 4096;
constexpr size_t kMaxCells = size_t{1} << 25;    // all sheets together
constexpr size_t kMaxStrings = size_t{1} << 25;  // shared strings
constexpr size_t kMaxCellFormats = 64000;        // Excel's own limit

// Throws xls::FormatError for anything but a readable workbook, and for the
// hostile archives zip_archive.h and xml_stream.h refuse. Only worksheets
// are read (chart and macro sheets are left out). Cells hold values as
// the file caches them; a formula keeps its text (shared formulas shifted
// to each cell) beside its cached result. Numbers in date formats read as
// dates through the model's styles. The book has the format's limits
// (kLimits): every row keeps its outline level and folding, every column
// its width.
xls::Workbook ParseWorkbook(std::span<const uint8_t> bytes);

// A shared formula's text as it reads in a cell `rows` below and `cols`
// right of the one that holds it: relative references move, absolute ones
// stay, a reference moved off the sheet becomes #REF!.
std::string ShiftFormula(std::string_view text, int64_t rows, int64_t cols);

}  // namespace xlsx
