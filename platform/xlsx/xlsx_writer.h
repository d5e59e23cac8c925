// Serialising a Workbook as an Office Open XML workbook (.xlsx): the XML
// parts written straight into buffers as the model is walked (no document
// tree), deflated by zlib and put in a zip archive.
#pragma once
#include <string>

#include "platform/base/atomic_file.h"
#include "platform/xls/workbook.h"

namespace xlsx {

// What a sheet of the format holds: 1,048,576 rows by 16,384 columns.
inline constexpr xls::SheetLimits kLimits{1048576, 16384};

// The whole archive in pieces to be written one after the other (large
// sheets are deflated in parts on threads). Throws std::invalid_argument
// for a book without sheets, std::length_error for a sheet beyond kLimits
// or an archive past the 4 GiB a zip without its 64-bit extension holds.
base::Pieces SerializeWorkbookPieces(const xls::Workbook& book);

// Writes atomically as xls::SaveWorkbook does: `check`, when given, gets
// the file's bytes as read back from the disk before they replace `path`.
void SaveWorkbook(const xls::Workbook& book, const std::string& path, const base::WrittenCheck& check = {});

}  // namespace xlsx
