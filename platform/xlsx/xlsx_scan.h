// A pass over the cells of an .xlsx workbook without building one: what the
// export's check reads its file back with. It reads what workbooks hold
// cell by cell (numbers, shared and inline texts, booleans, errors,
// formulas with their cached values) and nothing of styles, widths or
// layout. The archive is read through ZipArchive, held to the caps and
// checks the reader's are, its entries inflated a piece at a time.
#pragma once
#include <span>
#include <vector>

#include "platform/xls/biff_reader.h"

namespace xlsx {

// Calls `visit` for each cell of the columns marked (`columns[c]`), sheet
// by sheet in the workbook's order, row by row as the sheet's part holds
// them; formulas come with their text (no '=') and cached value. Returns
// the number of worksheets. Throws xls::FormatError for a damaged archive
// or part.
size_t ScanWorkbook(std::span<const uint8_t> bytes, const std::vector<bool>& columns, const xls::CellVisitor& visit);

}  // namespace xlsx
