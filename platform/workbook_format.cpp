/*
 * Describes two workbook formats as records of extension, limits, save and scan functions, and
 * chooses between them. FormatOfFileName goes by the extension and FormatOfBytes by the leading
 * bytes; both can hand out references to the same static records, so callers need not own or copy
 * them.
 */
#include "platform/workbook_format.h"

#include <bitset>
#include <filesystem>

#include "platform/base/utf8.h"
#include "platform/xls/biff_writer.h"
#include "platform/xlsx/xlsx_scan.h"
#include "platform/xlsx/xlsx_writer.h"

namespace vcl {

namespace {

size_t ScanBiff8(std::span<const uint8_t> bytes, const std::vector<bool>& columns, const xls::CellVisitor& visit) {
  std::bitset<xls::biff::kMaxCols> marked;
  // Columns past the bitset's width are dropped; a shorter vector leaves the rest unmarked.
  for (size_t c = 0; c < columns.size() && c < marked.size(); ++c) marked[c] = columns[c];
  return xls::ScanWorkbook(bytes, marked, visit);
}

}  // namespace

const TWorkbookFormat& Biff8Format() {
  static const TWorkbookFormat format{"xls", xls::kBiff8Limits, &xls::SaveWorkbook, &ScanBiff8};
  return format;
}

const TWorkbookFormat& OoxmlFormat() {
  static const TWorkbookFormat format{"xlsx", xlsx::kLimits, &xlsx::SaveWorkbook, &xlsx::ScanWorkbook};
  return format;
}

const TWorkbookFormat& FormatOfFileName(const std::string& fileName, const TWorkbookFormat& fallback) {
  const std::string ext = std::filesystem::path(fileName).extension().string();
  // The length test counts the dot (".xls" is 3 + 1) and keeps substr(1) from throwing on a name
  // without extension.
  for (const TWorkbookFormat* f : {&Biff8Format(), &OoxmlFormat()})
    if (ext.size() == f->extension.size() + 1 && base::EqualsNoCase(std::string_view(ext).substr(1), f->extension)) return *f;
  return fallback;
}

const TWorkbookFormat& FormatOfBytes(std::span<const uint8_t> bytes) {
  // Input without the four-byte zip signature, empty or short input included, is taken as Biff8;
  // the size test comes first to guard the reads.
  const bool zip = bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4;
  return zip ? OoxmlFormat() : Biff8Format();
}

}  // namespace vcl
