// Record ids and limits of BIFF8 workbooks, shared by the writer and the
// reader so that the two can never disagree about a number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace xls {

// A file we cannot read: damaged, encrypted, or written by Excel 95 or older.
// The message says which, in plain English.
struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace biff {

// Sheet and cell limits of the format.
constexpr uint32_t kMaxRows = 65536;
constexpr uint32_t kMaxCols = 256;
constexpr size_t kMaxCellChars = 32767;   // UTF-16 code units
constexpr size_t kMaxSheetNameChars = 31;
constexpr std::string_view kSheetNameForbidden = "[]:*?/\\";  // characters no sheet name holds
constexpr size_t kMaxFormatChars = 255;
constexpr size_t kMaxFooterChars = 255;   // a page header's or footer's text
constexpr size_t kMaxStyles = 4000;       // cell XFs we add after the 16 fixed ones

// A record is a 4-byte header (id, size) and a body of at most this many
// bytes; longer data goes on in CONTINUE records.
constexpr size_t kMaxRecordBody = 8224;
constexpr size_t kRecordHeader = 4;

// The version word of a BIFF8 BOF and the substream types it announces.
constexpr uint16_t kBiff8Version = 0x0600;
constexpr uint16_t kBiff5Version = 0x0500;
constexpr uint16_t kBofGlobals = 0x0005;
constexpr uint16_t kBofWorksheet = 0x0010;

constexpr uint16_t kCodepageUtf16 = 1200;

// Fixed XFs: 15 style XFs, then the default cell XF; cell styles follow.
constexpr uint16_t kFirstCellXf = 15;
// Custom number formats are numbered from here; below are built-in.
constexpr uint16_t kFirstCustomFormat = 164;
// Font index 4 does not exist in BIFF: the fifth FONT record is index 5.
constexpr uint16_t kSkippedFontIndex = 4;

constexpr uint16_t kColourAuto = 0x7FFF;

enum Rec : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFooter = 0x0015,
  kExternSheet = 0x0017,
  kName = 0x0018,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kFont = 0x0031,
  kContinue = 0x003C,
  kWindow1 = 0x003D,
  kPane = 0x0041,
  kCodepage = 0x0042,
  kDefColWidth = 0x0055,
  kColInfo = 0x007D,
  kGuts = 0x0080,
  kWsBool = 0x0081,
  kBoundSheet = 0x0085,
  kSetup = 0x00A1,
  kMulRk = 0x00BD,
  kMulBlank = 0x00BE,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kMergedCells = 0x00E5,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kExtSst = 0x00FF,
  kSupBook = 0x01AE,
  kDimensions = 0x0200,
  kBlank = 0x0201,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRow = 0x0208,
  kArray = 0x0221,
  kWindow2 = 0x023E,
  kRk = 0x027E,
  kStyle = 0x0293,
  kFormat = 0x041E,
  kShrFmla = 0x04BC,
  kBof = 0x0809,
  // BOF ids of BIFF2, BIFF3 and BIFF4, which we recognise only to refuse.
  kBofBiff2 = 0x0009,
  kBofBiff3 = 0x0209,
  kBofBiff4 = 0x0409,
};

// String option flags (XLUnicodeString and friends).
constexpr uint8_t kStrHighByte = 0x01;
constexpr uint8_t kStrExtSt = 0x04;
constexpr uint8_t kStrRichSt = 0x08;

// Formula result markers in the 8 value bytes when the result is not a number.
constexpr uint8_t kFmlaString = 0x00;
constexpr uint8_t kFmlaBool = 0x01;
constexpr uint8_t kFmlaError = 0x02;
constexpr uint8_t kFmlaEmpty = 0x03;

// Built-in defined names are stored by code; this one repeats rows on every printed page.
constexpr uint8_t kBuiltinPrintTitles = 0x07;

// EXTSST: at most this many buckets; a bucket holds at least 8 strings.
constexpr size_t kExtSstMaxBuckets = 128;
// MERGEDCELLS holds at most this many ranges per record.
constexpr size_t kMaxMergesPerRecord = 1026;

}  // namespace biff
}  // namespace xls
