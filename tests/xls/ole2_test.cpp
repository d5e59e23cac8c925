// The compound file container: what we write reads back (without a copy),
// mini streams from other writers read right, damage is refused.
#include "platform/xls/ole2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/xls/biff_format.h"
#include "platform/xls/bytes.h"

namespace xls {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;

Bytes Random(size_t n) {
  std::mt19937 g(static_cast<unsigned>(n));
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(g());
  return b;
}

TEST(Ole2, WrittenStreamsReadBackInPlace) {
  // Around the mini-stream cutoff, and past 109 FAT sectors (DIFAT needed).
  for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{100000}, size_t{9000000}}) {
    Bytes stream = Random(n);
    Bytes file = ole2::WriteCompoundFile(stream, "Workbook");
    EXPECT_EQ(file.size() % 512, 0u);
    ole2::Reader r(file);
    EXPECT_TRUE(r.HasStream("workbook"));
    EXPECT_FALSE(r.HasStream("Book"));
    auto data = r.ReadStream("Workbook");
    auto got = data.bytes();
    // Short streams are padded up to the cutoff so that no mini stream is needed.
    ASSERT_EQ(got.size(), std::max<size_t>(n, 4096)) << n;
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), got.begin())) << n;
    EXPECT_TRUE(std::all_of(got.begin() + n, got.end(), [](uint8_t c) { return c == 0; }));
    EXPECT_TRUE(got.data() >= file.data() && got.data() < file.data() + file.size()) << "copied " << n;
    if (n == 9000000) {
      EXPECT_NE(GetU32(file.data() + 72), 0u) << "DIFAT sectors";
    }
  }
}

// A file as other writers make it for a small stream: FAT in sector 0,
// directory in 1, MiniFAT in 2, the mini stream container in 3, and the
// stream's mini sectors chained out of order (2 -> 0 -> 3).
Bytes MiniStreamFile(const Bytes& stream) {
  Bytes f(512 * 5, 0);
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(f.data(), sig, 8);
  uint8_t* h = f.data();
  PutU16(h + 24, 0x3E), PutU16(h + 26, 3), PutU16(h + 28, 0xFFFE), PutU16(h + 30, 9), PutU16(h + 32, 6);
  PutU32(h + 44, 1), PutU32(h + 48, 1), PutU32(h + 56, 4096), PutU32(h + 60, 2), PutU32(h + 64, 1);
  PutU32(h + 68, kEnd);
  for (int i = 0; i < 109; ++i) PutU32(h + 76 + 4 * i, i == 0 ? 0 : kFree);
  auto sector = [&](int i) { return f.data() + 512 * (i + 1); };
  uint8_t* fat = sector(0);
  for (int i = 0; i < 128; ++i) PutU32(fat + 4 * i, kFree);
  PutU32(fat, 0xFFFFFFFD), PutU32(fat + 4, kEnd), PutU32(fat + 8, kEnd), PutU32(fat + 12, kEnd);
  uint8_t* dir = sector(1);
  auto entry = [&](int i, const char16_t* name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
    uint8_t* e = dir + 128 * i;
    size_t n = std::char_traits<char16_t>::length(name);
    for (size_t k = 0; k < n; ++k) PutU16(e + 2 * k, name[k]);
    PutU16(e + 64, static_cast<uint16_t>(2 * (n + 1)));
    e[66] = type, e[67] = 1;
    PutU32(e + 68, kFree), PutU32(e + 72, kFree), PutU32(e + 76, child);
    PutU32(e + 116, start), PutU32(e + 120, size);
  };
  entry(0, u"Root Entry", 5, 1, 3, 512);
  entry(1, u"Workbook", 2, kFree, 2, static_cast<uint32_t>(stream.size()));
  uint8_t* minifat = sector(2);
  for (int i = 0; i < 128; ++i) PutU32(minifat + 4 * i, kFree);
  PutU32(minifat + 8, 0), PutU32(minifat + 0, 3), PutU32(minifat + 12, kEnd);
  const int order[] = {2, 0, 3};
  for (size_t k = 0; k * 64 < stream.size(); ++k)
    std::memcpy(sector(3) + 64 * order[k], stream.data() + 64 * k, std::min<size_t>(64, stream.size() - 64 * k));
  return f;
}

TEST(Ole2, ReadsMiniStreams) {
  Bytes stream = Random(150);
  Bytes file = MiniStreamFile(stream);
  auto data = ole2::Reader(file).ReadStream("Workbook");
  EXPECT_EQ(Bytes(data.bytes().begin(), data.bytes().end()), stream);
}

TEST(Ole2, RefusesDamage) {
  const Bytes good = ole2::WriteCompoundFile(Random(20000), "Workbook");
  // Our layout: 40 stream sectors, directory in 40, FAT in 41.
  auto fatEntry = [](Bytes& f, uint32_t i) { return f.data() + 512 * 42 + 4 * i; };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"not OLE2", [](Bytes& f) { f[0] = 'P'; }},
      {"truncated", [](Bytes& f) { f.resize(9000); }},
      {"stream chain loops", [&](Bytes& f) { PutU32(fatEntry(f, 30), 5); }},
      {"stream chain leaves the file", [&](Bytes& f) { PutU32(fatEntry(f, 30), 100000); }},
      {"directory chain loops", [&](Bytes& f) { PutU32(fatEntry(f, 40), 40); }},
      {"directory outside the file", [](Bytes& f) { PutU32(f.data() + 48, 5000); }},
      {"FAT sector outside the file", [](Bytes& f) { PutU32(f.data() + 76, 7777); }},
      {"FAT sector listed twice", [](Bytes& f) { PutU32(f.data() + 80, 41); }},
      {"stream runs into the FAT", [&](Bytes& f) { PutU32(fatEntry(f, 39), 41); }},
      {"DIFAT chain loops", [](Bytes& f) {
         PutU32(f.data() + 68, 3);  // sector 3 as a DIFAT sector pointing to itself
         PutU32(f.data() + 512 * 4 + 508, 3);
       }},
      {"bad sector size", [](Bytes& f) { PutU16(f.data() + 30, 16); }},
      {"stream size beyond the file", [](Bytes& f) { PutU32(f.data() + 512 * 41 + 128 + 120, 0x7FFFFFFF); }},
  };
  for (const auto& c : cases) {
    Bytes f = good;
    c.damage(f);
    EXPECT_THROW(ole2::Reader(f).ReadStream("Workbook"), FormatError) << c.what;
  }
  Bytes mini = MiniStreamFile(Random(150));
  PutU32(mini.data() + 512 * 3 + 12, 2);  // mini chain 2 -> 0 -> 3 -> 2
  EXPECT_THROW(ole2::Reader(mini).ReadStream("Workbook"), FormatError) << "mini chain loops";
}

}  // namespace
}  // namespace xls
