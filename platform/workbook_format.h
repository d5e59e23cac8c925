// The spreadsheet file formats a workbook is written in, as the grid export
// sees them: each with the size of its sheets, its writer and the pass over
// a written file that the export checks its sums with.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/atomic_file.h"
#include "platform/xls/biff_reader.h"
#include "platform/xls/workbook.h"

namespace vcl {

struct TWorkbookFormat {
  std::string_view extension;  // without the dot: "xls", "xlsx"
  xls::SheetLimits limits;
  // Writes atomically; `check` gets the file's bytes as read back.
  void (*save)(const xls::Workbook& book, const std::string& path, const base::WrittenCheck& check);
  // Visits the cells of the columns marked; returns the number of sheets.
  size_t (*scan)(std::span<const uint8_t> bytes, const std::vector<bool>& columns, const xls::CellVisitor& visit);
};

// BIFF8 (.xls, 65,536 x 256) and Office Open XML (.xlsx, 1,048,576 x 16,384).
const TWorkbookFormat& Biff8Format();
const TWorkbookFormat& OoxmlFormat();

// The format of a file named with its extension ("报表.xlsx", any case);
// `fallback`'s when the extension names neither (or there is none).
const TWorkbookFormat& FormatOfFileName(const std::string& fileName, const TWorkbookFormat& fallback);
// The format of a file's bytes: a zip archive is .xlsx, anything else .xls.
const TWorkbookFormat& FormatOfBytes(std::span<const uint8_t> bytes);

}  // namespace vcl
