// Damaged workbooks are refused, never read as other data: each case takes
// a good file of ours, breaks one record the way real damage does, and
// expects FormatError (and, where xlrd is installed, xlrd refusing too,
// which shows the damage is real and not a quirk we made up; xlrd reads on
// past damage that leaves the records in step, and those cases say so).
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <iostream>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "platform/xls/bytes.h"
#include "platform/xls/ole2.h"
#include "xls/xls_test_util.h"

namespace xls {
namespace {

using Bytes = std::vector<uint8_t>;

// A sheet of numbers in rows of three (MULRK records), a text and a date.
Workbook Sample(int rows) {
  Workbook b;
  Style date;
  date.numFormat = "yyyy-mm-dd";
  const uint16_t sDate = b.AddStyle(date);
  Sheet& s = b.AddSheet("Sheet1");
  s.SetText(0, 0, "name");
  s.SetNumber(0, 1, 45000, sDate);
  for (int r = 1; r <= rows; ++r)
    for (uint32_t c = 0; c < 3; ++c) s.SetNumber(static_cast<uint32_t>(r), c, r * 10 + c);
  return b;
}

Bytes StreamOf(const Workbook& book) {
  Bytes file = SerializeWorkbook(book);
  auto data = ole2::Reader(file).ReadStream("Workbook");
  return Bytes(data.bytes().begin(), data.bytes().end());
}

// The offset of the first record with this id in our own stream (whose
// records run back to back from the start).
size_t Find(const Bytes& s, uint16_t id) {
  for (size_t p = 0; p + 4 <= s.size(); p += 4 + GetU16(&s[p + 2]))
    if (GetU16(&s[p]) == id) return p;
  ADD_FAILURE() << "no record " << id;
  return 0;
}

// The sheet laid out as xlwt writes it: each row's ROW record right before
// its cells, the rows in the order given (xlwt's: the order the program made
// them in; a row given twice is written twice). Our stream has one sheet,
// last, and no INDEX: moving its records moves no offset.
Bytes RowByRow(const Bytes& s, const std::vector<uint32_t>& order) {
  auto isRowRecord = [](uint16_t id) {
    switch (id) {
      case biff::kRow: case biff::kNumber: case biff::kRk: case biff::kMulRk: case biff::kLabelSst:
      case biff::kBlank: case biff::kMulBlank: case biff::kBoolErr:
        return true;
    }
    return false;
  };
  Bytes head, tail;
  std::map<uint32_t, Bytes> rows;  // a row's ROW record and cells
  for (size_t p = 0, bofs = 0; p + 4 <= s.size(); p += 4 + GetU16(&s[p + 2])) {
    const uint16_t id = GetU16(&s[p]);
    bofs += id == biff::kBof;
    const auto from = s.begin() + static_cast<long>(p), to = from + 4 + GetU16(&s[p + 2]);
    if (bofs == 2 && isRowRecord(id)) {
      Bytes& row = rows[GetU16(&s[p + 4])];  // every one of them starts with its row
      row.insert(row.end(), from, to);
    } else {
      Bytes& part = rows.empty() ? head : tail;
      part.insert(part.end(), from, to);
    }
  }
  Bytes out = head;
  for (uint32_t r : order) out.insert(out.end(), rows.at(r).begin(), rows.at(r).end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

struct Case {
  const char* what;
  std::function<void(Bytes&)> damage;
  const char* message;  // what our refusal says
  bool xlrdRefuses = true;  // false: xlrd reads past damage that leaves the records in step
};

TEST(Damage, RefusedAsXlrdRefusesIt) {
  const Bytes good = StreamOf(Sample(400));
  const Case cases[] = {
      {"DATEMODE 2", [](Bytes& s) { PutU16(&s[Find(s, biff::kDateMode) + 4], 2); }, "DATEMODE"},
      {"CODEPAGE four bytes long", [](Bytes& s) { PutU16(&s[Find(s, biff::kCodepage) + 2], 4); }, "CODEPAGE"},
      {"CODEPAGE empty", [](Bytes& s) { PutU16(&s[Find(s, biff::kCodepage) + 2], 0); }, "CODEPAGE"},
      // The last four body bytes then read as a record of their own.
      {"DIMENSIONS ten bytes long", [](Bytes& s) { PutU16(&s[Find(s, biff::kDimensions) + 2], 10); }, "DIMENSIONS"},
      {"MULRK last column past its count",
       [](Bytes& s) {
         size_t p = Find(s, biff::kMulRk);
         PutU16(&s[p + 4 + GetU16(&s[p + 2]) - 2], 7);
       },
       "MULRK"},
      // A sector in the middle of the sheet's cells, zeroed: what first
      // trips over the hole may be the record cut by it.
      {"zeroed sector", [](Bytes& s) { std::fill(s.begin() + 4096, s.begin() + 4608, 0); }, "", false},
      // Zeros from one record to another: the stream reads on in step after
      // them, and only the zeros themselves tell that cells are gone.
      {"zeroed records",
       [](Bytes& s) {
         size_t from = 0, to = 0;
         for (size_t p = 0; p + 4 <= s.size() && !to; p += 4 + GetU16(&s[p + 2])) {
           if (!from && p >= 4096) from = p;
           if (from && p >= from + 200 && (p - from) % 4 == 0) to = p;
         }
         ASSERT_NE(to, 0u);
         std::fill(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to), 0);
       },
       "zeroed", false},
      // A header read out of step from a cell's bytes: a record of another
      // kind that swallows the next cells and lands back in step, inside
      // one row block, so its ROW records and DBCELL stay where they were.
      {"a record amid the cells swallowing some",
       [](Bytes& s) {
         const size_t first = Find(s, biff::kMulRk);
         const size_t p = first + 4 + GetU16(&s[first + 2]);  // the next row's MULRK
         size_t end = p;
         for (int i = 0; i < 3; ++i) {
           ASSERT_EQ(GetU16(&s[end]), biff::kMulRk);
           end += 4 + GetU16(&s[end + 2]);
         }
         PutU16(&s[p], 0x000F);  // REFMODE
         PutU16(&s[p + 2], static_cast<uint16_t>(end - p - 4));
       },
       "cells after", false},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    Bytes s = good;
    c.damage(s);
    Bytes file = ole2::WriteCompoundFile(s, "Workbook");
    try {
      ParseWorkbook(file);
      ADD_FAILURE() << c.what << ": read without an error";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
    if (!testing::HaveXlrd() || !c.xlrdRefuses) continue;
    const std::string path = dir.File("damaged.xls");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    EXPECT_NE(testing::ReadWithXlrd(path).error, "") << c.what << ": xlrd read it";
  }
  EXPECT_NO_THROW(ParseWorkbook(ole2::WriteCompoundFile(good, "Workbook")));
}

TEST(Damage, MulrkAndMulblankCountsMustMatchTheirLastColumn) {
  // Fewer columns than cells would move numbers left; more would invent cells.
  for (int delta : {-1, +1}) {
    for (uint16_t id : {biff::kMulRk, biff::kMulBlank}) {
      Workbook b;
      const uint16_t boxed = b.AddStyle(Style{.numFormat = "0.0", .font = {}});
      Sheet& sh = b.AddSheet("S");
      for (uint32_t c = 2; c < 6; ++c) {
        sh.SetNumber(0, c, c);
        sh.Set(1, c, Value(), boxed);
      }
      Bytes s = StreamOf(b);
      size_t p = Find(s, id);
      uint8_t* last = &s[p + 4 + GetU16(&s[p + 2]) - 2];
      PutU16(last, static_cast<uint16_t>(GetU16(last) + delta));
      EXPECT_THROW(ParseWorkbook(ole2::WriteCompoundFile(s, "Workbook")), FormatError) << id << " " << delta;
    }
  }
}

TEST(Damage, StrayEmptyRecordBetweenRealOnesIsTolerated) {
  // Four zero bytes after a record: some writers leave them, xlrd skips them.
  Bytes s = StreamOf(Sample(3));
  const size_t p = Find(s, biff::kDimensions);
  s.insert(s.begin() + static_cast<long>(p), 4, 0);  // inside the one sheet: no offset moves
  Workbook book = ParseWorkbook(ole2::WriteCompoundFile(s, "Workbook"));
  EXPECT_EQ(book.GetSheet(0).Get(3, 2).value, Value(32.0));
}

// Block-level damage as storage and copying do it, to whole 512-byte
// blocks of a file: the reader must refuse the file or read what it read
// from the intact one (which the corpus test holds equal to xlrd's reading).
enum class Harm { Random, Zeroed, Shifted, Duplicated };
const char* const kHarmName[] = {"random", "zeroed", "shifted", "duplicated"};

Bytes Harmed(Bytes file, Harm harm, size_t block, std::mt19937& rng) {
  constexpr size_t kBlock = 512;
  const auto at = static_cast<long>(block * kBlock);
  switch (harm) {
    case Harm::Random:
      for (size_t i = 0; i < kBlock; ++i) file[block * kBlock + i] = static_cast<uint8_t>(rng());
      break;
    case Harm::Zeroed:
      std::fill(file.begin() + at, file.begin() + at + kBlock, 0);
      break;
    case Harm::Shifted:  // the block is lost and everything after moves up
      file.erase(file.begin() + at, file.begin() + at + kBlock);
      break;
    case Harm::Duplicated:  // the block is written twice, over the next one
      std::copy(file.begin() + at, file.begin() + at + kBlock, file.begin() + at + kBlock);
      break;
  }
  return file;
}

// Every valued cell, in xlrd's terms.
std::string Reading(const Workbook& book) {
  std::ostringstream out;
  for (size_t s = 0; s < book.SheetCount(); ++s) {
    const Sheet& sheet = book.GetSheet(s);
    out << "sheet " << sheet.Name() << "\n";
    sheet.ForEachCell([&](uint32_t r, uint32_t c, const Cell& cell) {
      if (cell.value.IsEmpty()) return;
      const testing::XlrdCell x = testing::AsXlrd(book, cell);
      out << r << "," << c << " " << x.type << " " << x.value << "\n";
    });
  }
  return out.str();
}

TEST(Damage, RowsWrittenOneByOneInAnyOrderAreRead) {
  Workbook book = Sample(40);
  book.GetSheet(0).SetRowHeight(45, 30);  // a row with a height and no cells
  std::vector<uint32_t> order{45};
  for (uint32_t r = 41; r-- > 0;) order.push_back(r);
  const Bytes stream = StreamOf(book);
  const Bytes file = ole2::WriteCompoundFile(RowByRow(stream, order), "Workbook");
  const Workbook read = ParseWorkbook(file);
  EXPECT_EQ(Reading(read), Reading(ParseWorkbook(SerializeWorkbook(book))));
  EXPECT_DOUBLE_EQ(read.GetSheet(0).RowHeight(45), 30);
  std::bitset<biff::kMaxCols> all;
  all.set();
  EXPECT_EQ(ScanWorkbook(file, all, [](size_t, uint32_t, uint32_t, const Cell&) {}), 1u);
  if (testing::HaveXlrd()) {
    testing::TempDir dir;
    const std::string path = dir.File("rows.xls");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    testing::ExpectSameAsXlrd(read, testing::ReadWithXlrd(path), "rows one by one");
  }
  // A row met again is records repeated, as a copied block repeats them.
  for (uint32_t again : {30u, 45u}) {
    std::vector<uint32_t> twice = order;
    twice.insert(twice.begin() + 20, again);
    EXPECT_THROW(ParseWorkbook(ole2::WriteCompoundFile(RowByRow(stream, twice), "Workbook")), FormatError) << again;
  }
}

// The files: the readable part of the corpus, and three of our own writing.
std::vector<std::pair<std::string, Bytes>> DamageSubjects() {
  std::vector<std::pair<std::string, Bytes>> out;
  std::ifstream status(DATA_DIR "/xls/xlrd-status.txt");
  for (std::string line; std::getline(status, line);) {
    std::istringstream f(line);
    std::string file, state, biff;
    f >> file >> state >> biff;
    if (state == "ok" && biff == "biff80") out.emplace_back(file, LoadFile(DATA_DIR "/xls/" + file));
  }
  out.emplace_back("ours, 400 rows", SerializeWorkbook(Sample(400)));
  std::vector<uint32_t> reversed;
  for (uint32_t r = 401; r-- > 0;) reversed.push_back(r);
  out.emplace_back("ours, 400 rows one by one in reverse",
                   ole2::WriteCompoundFile(RowByRow(StreamOf(Sample(400)), reversed), "Workbook"));
  out.emplace_back("ours, 5000 rows", SerializeWorkbook(Sample(5000)));
  return out;
}

TEST(Damage, DamagedBlocksAreRefusedOrReadAsIntact) {
  constexpr int kBlocksPerHarm = 24;
  struct {
    int refused = 0, intact = 0, misread = 0;
  } outcomes[4];
  std::bitset<biff::kMaxCols> all;
  all.set();
  for (const auto& [name, file] : DamageSubjects()) {
    const std::string intact = Reading(ParseWorkbook(file));
    const size_t blocks = file.size() / 512;
    ASSERT_GE(blocks, 3u) << name;
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(name) & 0xFFFFFFFF));
    for (int h = 0; h < 4; ++h) {
      const Harm harm = static_cast<Harm>(h);
      for (int k = 0; k < kBlocksPerHarm; ++k) {
        // Not the header block (the container's own damage is tested apart),
        // nor the last one (a duplicate needs a block after it).
        const size_t block = 1 + rng() % (blocks - 2);
        const Bytes damaged = Harmed(file, harm, block, rng);
        const std::string what = name + ", block " + std::to_string(block) + " " + kHarmName[h];
        std::string got;
        try {
          got = Reading(ParseWorkbook(damaged));
        } catch (const FormatError& e) {
          EXPECT_TRUE(std::string(e.what()).starts_with("damaged file") || std::string(e.what()).find("compound") != std::string::npos ||
                      std::string(e.what()).starts_with("not an .xls"))
              << what << ": " << e.what();
          // The export's read-back check refuses it too.
          EXPECT_THROW(ScanWorkbook(damaged, all, [](size_t, uint32_t, uint32_t, const Cell&) {}), FormatError) << what;
          ++outcomes[h].refused;
          continue;
        }
        if (got == intact) {
          ++outcomes[h].intact;
          continue;
        }
        ++outcomes[h].misread;
        ADD_FAILURE() << what << ": read without an error, and not as intact";
      }
    }
  }
  for (int h = 0; h < 4; ++h)
    std::cout << kHarmName[h] << ": " << outcomes[h].refused << " refused, " << outcomes[h].intact << " read as intact, "
              << outcomes[h].misread << " misread\n";
}

TEST(DateSerial, ShownAsASpreadsheetShowsThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct {
    double serial;
    bool date1904;
    const char* text;  // empty: no date to show
  } cases[] = {
      {0, false, "1900-01-00"},
      {0.5, false, "1900-01-00 12:00:00"},
      {1, false, "1900-01-01"},
      {59, false, "1900-02-28"},
      {60, false, "1900-02-29"},  // the day the 1900 system counts
      {61, false, "1900-03-01"},
      {45000, false, "2023-03-15"},
      {45000.75, false, "2023-03-15 18:00:00"},
      {45000.99999999, false, "2023-03-16"},  // to the nearest second
      {2958465, false, "9999-12-31"},
      {2958465.99998, false, "9999-12-31 23:59:58"},
      {2958465.999999999, false, ""},  // rounds into the year 10000
      {2958466, false, ""},
      {0, true, "1904-01-01"},
      {60, true, "1904-03-01"},
      {2957003, true, "9999-12-31"},
      {2957004, true, ""},
      {-1, false, ""},
      {-0.5, true, ""},
      {nan, false, ""},
      {inf, false, ""},
      {-inf, true, ""},
      {1e300, false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DateSerialText(c.serial, c.date1904), c.text) << c.serial << " " << c.date1904;
}

// A time of day alone shows as that time, in its format's words; formats
// with a day, month or year in them are dates and stay so.
TEST(DateSerial, ATimeOfDayAloneShowsAsItsFormatSays) {
  struct {
    const char* format;
    double serial;
    const char* text;  // nullptr: not a time-of-day format
  } cases[] = {
      {"hh:mm", 0.27361111111, "06:34"},
      {"h:mm", 0.27361111111, "6:34"},
      {"h:mm:ss", 45000.27361111111, "6:34:00"},  // the time of any day
      {"h:mm AM/PM", 0.77361111111, "6:34 PM"},
      {"h:mm:ss AM/PM", 0.27361111111, "6:34:00 AM"},
      {"h:mm AM/PM", 0.0, "12:00 AM"},
      {"hh:mm:ss;@", 0.5, "12:00:00"},
      {"mm:ss", 0.00069444444, "01:00"},
      {"[h]:mm:ss", 1.25, "30:00:00"},  // elapsed hours
      {"h\"时\"mm\"分\"", 0.27361111111, "6时34分"},
      {"\"上午\"/\"下午\"h\"时\"mm\"分\"", 0.77361111111, "下午6时34分"},
      {"hh:mm", -0.5, ""},
      {"yyyy-mm-dd hh:mm:ss", 0.27361111111, nullptr},
      {"m/d/yy h:mm", 0.27361111111, nullptr},
      {"mm", 0.27361111111, nullptr},  // months
      {"0.00", 0.27361111111, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTimeOfDayFormat(c.format), c.text != nullptr) << c.format;
    if (c.text) {
      EXPECT_EQ(TimeOfDayText(c.serial, c.format), c.text) << c.format;
    }
  }
  Workbook b;
  const uint16_t time = b.AddStyle(Style{.numFormat = "hh:mm", .font = {}});
  const uint16_t stamp = b.AddStyle(Style{.numFormat = "yyyy-mm-dd hh:mm:ss", .font = {}});
  EXPECT_EQ(CellText(b, Cell{Value(0.27361111111), time, {}}), "06:34");
  EXPECT_EQ(CellText(b, Cell{Value(0.27361111111), stamp, {}}), "1900-01-00 06:34:00") << "a date-time stays one";
}

TEST(DateSerial, CellTextShowsADateOrElseTheNumber) {
  Workbook b;
  const uint16_t sDate = b.AddStyle(Style{.numFormat = "yyyy-mm-dd", .font = {}});
  auto text = [&](double v, uint16_t style) { return CellText(b, Cell{Value(v), style, {}}); };
  EXPECT_EQ(text(45000, sDate), "2023-03-15");
  EXPECT_EQ(text(45000, 0), "45000");
  EXPECT_EQ(text(3e6, sDate), "3000000");
  EXPECT_EQ(text(-2, sDate), "-2");
  EXPECT_EQ(text(std::numeric_limits<double>::quiet_NaN(), sDate), "#NUM!");
  b.date1904 = true;
  EXPECT_EQ(text(0, sDate), "1904-01-01");
}

}  // namespace
}  // namespace xls
