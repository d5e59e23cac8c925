// Record writers byte for byte, RK numbers, and CONTINUE splitting.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "platform/xls/biff_format.h"
#include "platform/xls/bytes.h"
#include "platform/xls/ole2.h"
#include "xls/xls_test_util.h"

namespace xls {
namespace {

using Bytes = std::vector<uint8_t>;

template <class F>
Bytes Record(F write) {
  Bytes buf;
  biff::RecordWriter w(buf, 0);
  write(w);
  return buf;
}

TEST(Records, GoldenBytes) {
  struct Case {
    const char* what;
    Bytes got, want;
  } cases[] = {
      {"LABELSST", Record([](auto& w) { biff::WriteLabelSst(w, 1, 2, 15, 7); }),
       {0xFD, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x02, 0x00, 0x0F, 0x00, 0x07, 0x00, 0x00, 0x00}},
      {"RK", Record([](auto& w) { biff::WriteRk(w, 0, 0, 15, 6); }),
       {0x7E, 0x02, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x06, 0x00, 0x00, 0x00}},
      {"MULRK", Record([](auto& w) {
         uint16_t xf[] = {15, 16};
         uint32_t rk[] = {6, 0x3FF00000};
         biff::WriteMulRk(w, 3, 1, xf, rk);
       }),
       {0xBD, 0x00, 0x12, 0x00, 0x03, 0x00, 0x01, 0x00, 0x0F, 0x00, 0x06, 0x00, 0x00, 0x00,
        0x10, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x02, 0x00}},
      {"MULBLANK", Record([](auto& w) {
         uint16_t xf[] = {15, 15, 17};
         biff::WriteMulBlank(w, 0, 4, xf);
       }),
       {0xBE, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x04, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x11, 0x00, 0x06, 0x00}},
      {"BOOLERR", Record([](auto& w) { biff::WriteBoolErr(w, 2, 1, 15, 0x07, true); }),
       {0x05, 0x02, 0x08, 0x00, 0x02, 0x00, 0x01, 0x00, 0x0F, 0x00, 0x07, 0x01}},
      // 0"人": the literal quoted, and UTF-16 because 人 is above U+00FF.
      {"FORMAT", Record([](auto& w) { biff::WriteFormat(w, 164, "0\"人\""); }),
       {0x1E, 0x04, 0x0D, 0x00, 0xA4, 0x00, 0x04, 0x00, 0x01, 0x30, 0x00, 0x22, 0x00, 0xBA, 0x4E, 0x22, 0x00}},
      {"FORMAT compressed", Record([](auto& w) { biff::WriteFormat(w, 165, "0.0"); }),
       {0x1E, 0x04, 0x08, 0x00, 0xA5, 0x00, 0x03, 0x00, 0x00, '0', '.', '0'}},
      {"BOUNDSHEET", Record([](auto& w) { biff::WriteBoundSheet(w, "票"); }),
       {0x85, 0x00, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x68, 0x79}},
      {"STRING", Record([](auto& w) { biff::WriteString(w, "ab"); }), {0x07, 0x02, 0x05, 0x00, 0x02, 0x00, 0x00, 'a', 'b'}},
      {"COLINFO", Record([](auto& w) { biff::WriteColInfo(w, 2, 4, 3200); }),
       {0x7D, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x04, 0x00, 0x80, 0x0C, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"MERGEDCELLS", Record([](auto& w) {
         Range r[] = {{1, 2, 3, 4}};
         biff::WriteMergedCells(w, r);
       }),
       {0xE5, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}},
      // Wrap (bit 3) with centred text, vertically centred (1 << 4).
      {"XF", Record([](auto& w) {
         Style s;
         s.wrap = true, s.hAlign = HAlign::Center, s.vAlign = VAlign::Center;
         biff::WriteCellXf(w, 5, 164, s);
       }),
       {0xE0, 0x00, 0x14, 0x00, 0x05, 0x00, 0xA4, 0x00, 0x01, 0x00, 0x1A, 0x00, 0x00, 0xFC,
        0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x20}},
      // Landscape (no portrait bit), A4, one page wide and any number tall.
      {"SETUP", Record([](auto& w) { biff::WriteSetup(w, true, true); }),
       {0xA1, 0x00, 0x22, 0x00, 0x09, 0x00, 0x64, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x58, 0x02, 0x58, 0x02, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0x01, 0x00}},
      {"SETUP portrait", Record([](auto& w) { biff::WriteSetup(w, false, false); }),
       {0xA1, 0x00, 0x22, 0x00, 0x09, 0x00, 0x64, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00,
        0x58, 0x02, 0x58, 0x02, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0x01, 0x00}},
      {"WSBOOL fit to page", Record([](auto& w) { biff::WriteWsBool(w, false, true); }), {0x81, 0x00, 0x02, 0x00, 0xC1, 0x01}},
      {"WSBOOL outlined", Record([](auto& w) { biff::WriteWsBool(w, true, false); }), {0x81, 0x00, 0x02, 0x00, 0xC1, 0x04}},
      {"FOOTER", Record([](auto& w) { biff::WriteFooter(w, "第 &P 页"); }),
       {0x15, 0x00, 0x0F, 0x00, 0x06, 0x00, 0x01, 0x2C, 0x7B, 0x20, 0x00, 0x26, 0x00, 0x50, 0x00, 0x20, 0x00, 0x75, 0x98}},
      // Sheet 2's rows 4..5, whole rows: Print_Titles local to sheet 2 (itab 3).
      {"NAME Print_Titles", Record([](auto& w) { biff::WritePrintTitles(w, 2, 3, 4); }),
       {0x18, 0x00, 0x1B, 0x00, 0x20, 0x00, 0x00, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x03, 0x00, 0, 0, 0, 0, 0x00, 0x07,
        0x3B, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00}},
      {"PANE", Record([](auto& w) { biff::WritePane(w, 5); }),
       {0x41, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00}},
      {"WINDOW2 frozen", Record([](auto& w) { biff::WriteWindow2(w, false, true); }),
       {0x3E, 0x02, 0x12, 0x00, 0xBE, 0x01, 0, 0, 0, 0, 0x40, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Records, RkKeepsEveryBit) {
  const double exact[] = {0, 1, -1, 42, -536870912, 536870911, 0.5, -0.0, 1.23, 12345.67, -0.01,
                          536870912, 0.1, 100.25, 1099511627776.0};
  for (double v : exact) {
    uint32_t rk;
    ASSERT_TRUE(biff::EncodeRk(v, &rk)) << v;
    EXPECT_EQ(std::bit_cast<uint64_t>(biff::DecodeRk(rk)), std::bit_cast<uint64_t>(v)) << v;
  }
  const double inexact[] = {M_PI, 1e300, 1e10, 3.0e-5, 1.0000001, 123456.789012, 1.0 / 3};
  for (double v : inexact) {
    uint32_t rk;
    EXPECT_FALSE(biff::EncodeRk(v, &rk)) << v;
  }
}

// The records of the workbook stream of a written file.
std::vector<std::pair<uint16_t, Bytes>> Records(const Bytes& file) {
  ole2::Reader ole(file);
  auto data = ole.ReadStream("Workbook");
  auto s = data.bytes();
  std::vector<std::pair<uint16_t, Bytes>> out;
  for (size_t p = 0; p + 4 <= s.size();) {
    uint16_t id = GetU16(&s[p]), len = GetU16(&s[p + 2]);
    if (id == 0 && len == 0) break;  // padding after the last EOF
    out.emplace_back(id, Bytes(s.begin() + p + 4, s.begin() + p + 4 + len));
    p += 4 + len;
  }
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Records, SharedStringsSplitAcrossContinueWithFlagPerPiece) {
  // One string longer than two records: 5,000 CJK characters then 10,000
  // ASCII ones. The first piece and the second are UTF-16; the third holds
  // only ASCII and goes out compressed.
  const std::string text = Repeat("票", 5000) + std::string(10000, 'a');
  Workbook b;
  Sheet& s = b.AddSheet("S");
  s.SetText(0, 0, text);
  // Many short CJK strings after it, so later splits fall inside strings too.
  for (int i = 0; i < 3000; ++i) s.SetText(1 + i, 0, "场次" + std::to_string(i) + "座位");
  Bytes file = SerializeWorkbook(b);
  auto recs = Records(file);
  size_t sst = 0;
  while (recs[sst].first != biff::kSst) ++sst;
  std::vector<const Bytes*> pieces;
  for (size_t i = sst + 1; i < recs.size() && recs[i].first == biff::kContinue; ++i) pieces.push_back(&recs[i].second);
  for (const auto& [id, body] : recs) EXPECT_LE(body.size(), biff::kMaxRecordBody) << std::hex << id;
  ASSERT_GE(pieces.size(), 3u);
  EXPECT_EQ(recs[sst].second.size(), biff::kMaxRecordBody - 1);  // 8 + 3 + 4106 * 2: no half character
  EXPECT_EQ((*pieces[0])[0], biff::kStrHighByte);
  EXPECT_EQ((*pieces[1])[0], 0x00);
  EXPECT_EQ(pieces[1]->size(), biff::kMaxRecordBody);

  Workbook back = ParseWorkbook(file);
  EXPECT_TRUE(back == b);
  if (!testing::HaveXlrd()) GTEST_SKIP() << "python3-xlrd not installed";
  testing::TempDir dir;
  SaveWorkbook(b, dir.File("sst.xls"));
  testing::ExpectSameAsXlrd(b, testing::ReadWithXlrd(dir.File("sst.xls")), "split SST");
}

}  // namespace
}  // namespace xls
