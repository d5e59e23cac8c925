// Reading BIFF8 .xls files as Excel, LibreOffice, gnumeric and xlwt write
// them into the workbook model.
#pragma once
#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/xls/workbook.h"

namespace xls {

// Throws FormatError for anything but an undamaged BIFF8 workbook: damaged
// containers or records, encrypted files, Excel 95 (BIFF5) and older. Only
// worksheets are read (charts, macro sheets and modules are left out);
// shared and array formulas keep their cached values without formula text.
// Memory stays proportional to the input size.
Workbook ParseWorkbook(std::span<const uint8_t> bytes);
// Reads the cells of the columns marked without building a workbook: each
// goes to `visit` as the file holds it, sheets numbered as ParseWorkbook
// numbers them (a formula with a text result once its text has come).
// Returns the number of worksheets; throws as ParseWorkbook does.
using CellVisitor = std::function<void(size_t sheet, uint32_t row, uint32_t col, const Cell& cell)>;
size_t ScanWorkbook(std::span<const uint8_t> bytes, const std::bitset<biff::kMaxCols>& columns, const CellVisitor& visit);

// Reads the file and parses it; std::system_error if it cannot be read.
Workbook LoadWorkbook(const std::string& path);
// The bytes of a file (a regular one); std::system_error if it cannot be read.
std::vector<uint8_t> LoadFile(const std::string& path);

}  // namespace xls
