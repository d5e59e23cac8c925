/*
 * Picks the reader from the bytes themselves, so both entry points, in memory and from disk, come
 * to the same decision.
 */
#include "platform/xlsx/workbook_file.h"

#include "platform/xls/biff_reader.h"
#include "platform/xlsx/xlsx_reader.h"
#include "platform/xlsx/zip_archive.h"

namespace xlsx {

xls::Workbook ParseAnyWorkbook(std::span<const uint8_t> bytes) {
  return IsZip(bytes) ? ParseWorkbook(bytes) : xls::ParseWorkbook(bytes);
}

xls::Workbook LoadAnyWorkbook(const std::string& path) { return ParseAnyWorkbook(xls::LoadFile(path)); }

}  // namespace xlsx
