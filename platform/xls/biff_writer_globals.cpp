// The records of the substreams' frame and of the workbook globals: BOF and
// EOF, the book's settings, fonts, formats, XFs, the sheet list, external
// references and the shared strings.
#include "platform/xls/biff_writer.h"

#include <algorithm>

#include "platform/base/utf8.h"
#include "platform/xls/bytes.h"

namespace xls {
namespace biff {

void WriteBof(RecordWriter& w, uint16_t type) {
  uint8_t* p = w.Begin(kBof, 16);
  PutU16(p, kBiff8Version);
  PutU16(p + 2, type);
  PutU16(p + 4, 0x0DBB);  // build
  PutU16(p + 6, 0x07CC);  // year
  PutU32(p + 8, 0);       // file history flags
  PutU32(p + 12, 0x0006); // lowest BIFF version that can read it: BIFF8
}

void WriteEof(RecordWriter& w) { w.Begin(kEof, 0); }

void WriteCodepage(RecordWriter& w) { PutU16(w.Begin(kCodepage, 2), kCodepageUtf16); }

void WriteWindow1(RecordWriter& w) {
  uint8_t* p = w.Begin(kWindow1, 18);
  PutU16(p + 4, 0x4000);   // width, twips
  PutU16(p + 6, 0x2000);   // height
  PutU16(p + 8, 0x0038);   // scroll bars and sheet tabs shown
  PutU16(p + 14, 1);       // one sheet selected
  PutU16(p + 16, 0x0258);  // tab bar takes 60% of the width
}

void WriteDateMode(RecordWriter& w, bool date1904) { PutU16(w.Begin(kDateMode, 2), date1904 ? 1 : 0); }

namespace {

// A short string with a one-byte count (sheet and font names).
size_t ShortStringSize(const std::u16string& s, bool compressed) { return 2 + s.size() * (compressed ? 1 : 2); }

void PutShortString(uint8_t* p, const std::u16string& s, bool compressed, bool countIs16) {
  if (countIs16) {
    PutU16(p, static_cast<uint16_t>(s.size()));
    p += 2;
  } else {
    *p++ = static_cast<uint8_t>(s.size());
  }
  *p++ = compressed ? 0 : kStrHighByte;
  for (size_t i = 0; i < s.size(); ++i) {
    if (compressed) {
      p[i] = static_cast<uint8_t>(s[i]);
    } else {
      PutU16(p + 2 * i, s[i]);
    }
  }
}

bool Latin1(const std::u16string& s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x100; });
}

}  // namespace

void WriteFont(RecordWriter& w, const Font& f) {
  std::u16string name = base::Utf8ToUtf16(f.name);
  bool c = Latin1(name);
  uint8_t* p = w.Begin(kFont, 14 + ShortStringSize(name, c));
  PutU16(p, f.height);
  // Bit 0 repeats the weight for readers that look at it (xlrd does).
  PutU16(p + 2, static_cast<uint16_t>((f.italic ? 0x0002 : 0) | (f.bold ? 0x0001 : 0)));
  PutU16(p + 4, f.colour);
  PutU16(p + 6, f.bold ? 700 : 400);
  p[12] = c ? 0 : 1;  // charset: ANSI, or "default" so CJK names pick their own
  PutShortString(p + 14, name, c, false);
}

void WriteFormat(RecordWriter& w, uint16_t id, std::string_view fmt) {
  std::u16string s = base::Utf8ToUtf16(fmt);
  bool c = Latin1(s);
  uint8_t* p = w.Begin(kFormat, 2 + 1 + ShortStringSize(s, c));
  PutU16(p, id);
  PutShortString(p + 2, s, c, true);
}

namespace {

void PutXfTail(uint8_t* p) {
  // No borders, no fill; pattern colours are the system window colours.
  PutU16(p + 18, 0x20C0);
}

}  // namespace

void WriteStyleXf(RecordWriter& w) {
  uint8_t* p = w.Begin(kXf, 20);
  PutU16(p + 4, 0xFFF5);  // locked, a style XF, no parent
  p[6] = 0x20;            // bottom aligned
  p[9] = 0xF4;            // for a style XF: which attributes are left to cells
  PutXfTail(p);
}

void WriteCellXf(RecordWriter& w, uint16_t font, uint16_t format, const Style& s) {
  uint8_t* p = w.Begin(kXf, 20);
  PutU16(p, font);
  PutU16(p + 2, format);
  PutU16(p + 4, 0x0001);  // locked, parent style XF 0
  p[6] = static_cast<uint8_t>(static_cast<uint8_t>(s.hAlign) | (s.wrap ? 0x08 : 0) | (static_cast<uint8_t>(s.vAlign) << 4));
  p[9] = 0xFC;  // every attribute is this XF's own
  PutXfTail(p);
}

void WriteStyle(RecordWriter& w) {
  uint8_t* p = w.Begin(kStyle, 4);
  PutU16(p, 0x8000);  // built-in style on XF 0
  p[2] = 0;           // "Normal"
  p[3] = 0xFF;
}

void WriteSupBook(RecordWriter& w, uint16_t sheets) {
  uint8_t* p = w.Begin(kSupBook, 4);
  PutU16(p, sheets);
  PutU16(p + 2, 0x0401);  // marks the workbook itself
}

void WriteExternSheet(RecordWriter& w, uint16_t sheets) {
  // One entry per sheet in order, so that ixti == sheet index.
  ContinuedRecord r(w, kExternSheet);
  r.U16(sheets);
  for (uint16_t i = 0; i < sheets; ++i) {
    uint8_t e[6];
    PutU16(e, 0);
    PutU16(e + 2, i);
    PutU16(e + 4, i);
    r.Reserve(6);
    r.Bytes(e, 6);
  }
}

size_t WriteBoundSheet(RecordWriter& w, std::string_view name) {
  std::u16string s = base::Utf8ToUtf16(name);
  bool c = Latin1(s);
  size_t at = w.Pos() + kRecordHeader;
  uint8_t* p = w.Begin(kBoundSheet, 6 + ShortStringSize(s, c));
  PutShortString(p + 6, s, c, false);  // visible worksheet: two zero bytes before
  return at;
}

void WriteSst(RecordWriter& w, const std::vector<std::string_view>& strings, uint32_t total) {
  const size_t n = strings.size();
  const size_t perBucket = std::max<size_t>(8, (n + kExtSstMaxBuckets - 1) / kExtSstMaxBuckets);
  std::vector<std::pair<uint32_t, uint16_t>> buckets;
  {
    ContinuedRecord r(w, kSst);
    r.U32(total);
    r.U32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      size_t pos, rec;
      r.String(strings[i], &pos, &rec);
      if (i % perBucket == 0) buckets.emplace_back(static_cast<uint32_t>(pos), static_cast<uint16_t>(pos - rec));
    }
  }
  uint8_t* p = w.Begin(kExtSst, 2 + 8 * buckets.size());
  PutU16(p, static_cast<uint16_t>(perBucket));
  for (size_t i = 0; i < buckets.size(); ++i) {
    PutU32(p + 2 + 8 * i, buckets[i].first);
    PutU16(p + 6 + 8 * i, buckets[i].second);
  }
}

}  // namespace biff
}  // namespace xls
