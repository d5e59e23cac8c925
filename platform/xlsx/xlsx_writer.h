// Serialising a Workbook as an Office Open XML workbook (.xlsx): the XML
// parts written straight into buffers as the model is walked (no document
// tree), deflated by zlib and put in a zip archive.
#pragma once
#include <string>

#include "platform/base/atomic_file.h"
#include "platform/xls/workbook.h"
#include "platform/xlsx/sheet_limits.h"

namespace xlsx {

// The whole archive in pieces to be written one after the other (large
// sheets are deflated in parts on threads). Throws std::invalid_argument
// for a book without sheets, std::length_error for a sheet beyond kLimits
// or an archive past the 4 GiB a zip without its 64-bit extension holds.
base::Pieces SerializeWorkbookPieces(const xls::Workbook& book);

// Writes atomically as xls::SaveWorkbook does: `check`, when given, gets
// the file's bytes as read back from the disk before they replace `path`.
void SaveWorkbook(const xls::Workbook& book, const std::string& path, const base::WrittenCheck& check = {});

}  // namespace xlsx
