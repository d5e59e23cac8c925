// The sample-database generator: reproducible files of the size asked for,
// with every awkward row the report has to handle.
#include "tools/sampledb.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "db_test_support.h"

namespace {

// A path that cannot be opened reads as an empty string, not as an error, so two missing files
// would compare equal here. The comparison with the file of another seed would then fail, as both
// sides would be empty.
std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk, with no line-end conversion, which the byte
  // comparison rests on.
  std::ifstream in(path, std::ios::binary);
  // The empty braces become a default iterator, which stands for the end of the stream. Stream
  // buffer iterators skip no whitespace, so the string has each byte of the file.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process id keeps test processes that run side by side in one temp folder from writing to the
// same file. Within a process the name alone tells files apart, so a test that reuses one must
// replace or remove it first.
std::string TempPath(const std::string& name) {
  return (std::filesystem::path(testing::TempDir()) / ("combosale_" + std::to_string(::getpid()) + "_" + name)).string();
}

TEST(SampleDb, SameSeedSameBytesAndTheSizeAsked) {
  struct Case {
    int64_t lines;
    uint64_t seed;
  };
  // Two sizes and two seeds, so that equal bytes do not hang on one lucky pair. Both passes of the
  // loop use the same three paths, which are removed at the end of each.
  for (Case c : {Case{400, 1}, Case{6000, 42}}) {
    SCOPED_TRACE(c.lines);
    const std::string a = TempPath("a.db"), b = TempPath("b.db"), other = TempPath("other.db");
    std::vector<std::pair<int64_t, int64_t>> progress;
    sampledb::SampleOptions o;
    o.lines = c.lines;
    o.seed = c.seed;
    o.replace = true;  // a file an earlier process of the same id left
    // The callback holds a reference to progress, so it must not be called once this pass of the
    // loop is over.
    o.progress = [&](int64_t done, int64_t total) { progress.emplace_back(done, total); };
    sampledb::CreateSampleDatabase(a, o);
    // Without a callback the next two runs add nothing to progress, so the checks below see the
    // first file's reports alone. It also shows that reporting progress does not change the bytes.
    o.progress = nullptr;
    sampledb::CreateSampleDatabase(b, o);
    // The neighbouring seed, 2 after 1 and 43 after 42, must already give another file.
    o.seed += 1;
    sampledb::CreateSampleDatabase(other, o);
    EXPECT_EQ(ReadFile(a), ReadFile(b));
    EXPECT_NE(ReadFile(a), ReadFile(other));
    // No partly written file may stay beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(a + ".part"));

    dbtest::RawDb raw(a);
    EXPECT_EQ(raw.Count("SELECT COUNT(*) FROM Tkt_TradeDetail"), c.lines);
    // An assertion that ends the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(c.lines, c.lines));
    // Equal neighbours are allowed: the count done may stand still between two reports but must
    // not fall.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i - 1].first, progress[i].first);
    for (auto& p : {a, b, other}) std::filesystem::remove(p);
  }
}

TEST(SampleDb, SaysTheSizeItWroteAndRefusesTooMuch) {
  const std::string path = TempPath("small.db");
  sampledb::SampleOptions o;
  o.lines = 1;  // fewer than the awkward rows take
  o.replace = true;
  // A request below the minimum is raised to it rather than refused, and the return value is the
  // number of detail lines written, which the count in the next check confirms.
  EXPECT_EQ(sampledb::CreateSampleDatabase(path, o), sampledb::kAwkwardLines);
  EXPECT_EQ(dbtest::RawDb(path).Count("SELECT COUNT(*) FROM Tkt_TradeDetail"), sampledb::kAwkwardLines);
  // One past the limit, the smallest request that must be refused. Replace is still set, so the
  // file already at the path is not what the call objects to.
  o.lines = sampledb::kMaxLines + 1;
  EXPECT_THROW(sampledb::CreateSampleDatabase(path, o), std::invalid_argument);
  std::filesystem::remove(path);
}

TEST(SampleDb, HasEveryAwkwardCase) {
  dbtest::RawDb raw(dbtest::SamplePath());
  const auto busiest = sampledb::BusiestMonth();
  // The first midnight after the month, a sale that a report on the month must leave out while it
  // keeps the one at 23:59:59.997.
  const std::string afterBusiest = dbtest::NextDay(busiest.last);
  struct Case {
    const char* what;
    std::string countSql;  // must count at least one
    // Values for ?1. The default lets a case without parameters stop after its SQL.
    std::vector<std::string> params = {};
  };
  // Cases that look for rows count them; cases that forbid rows select COUNT(*) = 0, which is 1
  // when there are none, so one check serves both. NULL needs cases of its own, because NULL NOT
  // IN (...) is NULL and the row is not counted. In the header totals IFNULL turns the missing sum
  // of a header without lines into 0; a comparison with NULL would pass over that header.
  const Case cases[] = {
      {"a trade without a guide", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE GuideCode IS NULL"},
      {"a guide code without a guide", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE GuideCode NOT IN (SELECT GuideCode FROM Clt_GuideInfo)"},
      {"a guide without a licence number", "SELECT COUNT(*) FROM Clt_GuideInfo WHERE GuideCertNO IS NULL"},
      {"an unknown sale mode", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE SaleModel NOT IN ('01','02','03','04','05')"},
      {"a NULL sale mode", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE SaleModel IS NULL"},
      {"refunded lines", "SELECT COUNT(*) FROM Tkt_TradeDetail WHERE TradeType = '04'"},
      {"voided lines", "SELECT COUNT(*) FROM Tkt_TradeDetail WHERE TradeType = '07'"},
      {"walk-in sales", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE ClientType = '01'"},
      {"a NULL client type", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE ClientType IS NULL"},
      {"a header without lines", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE TradeID NOT IN (SELECT TradeID FROM Tkt_TradeDetail)"},
      {"an agency missing from the client table",
       "SELECT COUNT(*) FROM Tkt_TradeMain WHERE ClientCode = ?1 AND ClientCode NOT IN (SELECT ClientCode FROM Clt_ClientInfo)",
       {std::string(sampledb::kMissingClientCode)}},
      {"a quote in code and name", "SELECT COUNT(*) FROM Clt_ClientInfo WHERE ClientCode = ?1 AND ClientFullName LIKE '%''%'",
       {std::string(sampledb::kQuotedClientCode)}},
      {"% in a name", "SELECT COUNT(*) FROM Clt_ClientInfo WHERE instr(ClientFullName, '%') > 0"},
      {"_ in a name", "SELECT COUNT(*) FROM Clt_ClientInfo WHERE instr(ClientFullName, '_') > 0"},
      {"over 100 agencies in use named 旅行社",
       "SELECT COUNT(*) > 100 FROM Clt_ClientInfo WHERE UseFlag = 1 AND instr(ClientFullName, '旅行社') > 0"},
      {"a disabled client", "SELECT COUNT(*) FROM Clt_ClientInfo WHERE UseFlag = 0 AND ClientCode = ?1",
       {std::string(sampledb::kDisabledClientCode)}},
      {"a client without pinyin code", "SELECT COUNT(*) FROM Clt_ClientInfo WHERE PYCode IS NULL"},
      {"a sale at the busiest month's first midnight", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE TradeDate = ?1",
       {busiest.first + " 00:00:00"}},
      {"a sale in its last second", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE TradeDate = ?1", {busiest.last + " 23:59:59"}},
      {"a sale at its last .997", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE TradeDate = ?1", {busiest.last + " 23:59:59.997"}},
      {"a sale at the next midnight", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE TradeDate = ?1", {afterBusiest + " 00:00:00"}},
      {"a NULL area", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE AreaCode IS NULL"},
      {"a NULL pay type", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE PayType IS NULL"},
      {"a NULL operator", "SELECT COUNT(*) FROM Tkt_TradeMain WHERE OptorCode IS NULL"},
      {"a ticket model with no model row", "SELECT COUNT(*) FROM Tkt_TradeDetail WHERE TicketModelCode NOT IN (SELECT TicketModelCode FROM Sys_TicketModel)"},
      {"prices with .5", "SELECT COUNT(*) FROM Tkt_TradeDetail WHERE TicketModelPrice - CAST(TicketModelPrice AS INTEGER) = 0.5"},
      // Everything realistic, nothing impossible.
      {"amounts are price x count", "SELECT COUNT(*) = 0 FROM Tkt_TradeDetail WHERE PaySum <> TicketModelPrice * TicketCount"},
      {"head counts 1..60", "SELECT MIN(TicketCount) >= 1 AND MAX(TicketCount) <= 60 FROM Tkt_TradeDetail"},
      {"dates in the sample year as canonical text",
       "SELECT COUNT(*) = 0 FROM Tkt_TradeMain WHERE TradeDate NOT GLOB '2026-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]*'"},
      {"header totals agree with their lines",
       "SELECT COUNT(*) = 0 FROM Tkt_TradeMain m WHERE TotalCount <> (SELECT IFNULL(SUM(TicketCount), 0) FROM Tkt_TradeDetail d"
       " WHERE d.TradeID = m.TradeID AND d.TradeType IN ('01', '02'))"},
      {"the busiest month is the busiest",
       "SELECT substr(TradeDate, 1, 7) = substr(?1, 1, 7) FROM Tkt_TradeMain GROUP BY substr(TradeDate, 1, 7)"
       " ORDER BY COUNT(*) DESC LIMIT 1",
       {busiest.first}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GT(raw.Count(c.countSql, c.params), 0);
  }
}

// Chinese characters give the first letter of their reading, Latin letters are put in upper case,
// digits stay and punctuation is dropped.
TEST(SampleDb, PinyinInitials) {
  struct Case {
    const char* text;
    const char* initials;
  };
  // 重, 长 and 厦 have more than one reading; in these names they must give C, C and X, not Z, Z and
  // S.
  for (Case c : {Case{"杭州春秋国际", "HZCQGJ"}, Case{"重庆长江", "CQCJ"}, Case{"厦门", "XM"},
                 Case{"奥布莱恩(O'Brien)", "ABLEOBRIEN"}, Case{"美丽乡村2", "MLXC2"}}) {
    EXPECT_EQ(sampledb::PinyinInitials(c.text), c.initials) << c.text;
  }
  // A character without a known reading is an error, so that no code comes out silently one letter
  // short.
  EXPECT_THROW(sampledb::PinyinInitials("龘"), std::logic_error);
}

}  // namespace
