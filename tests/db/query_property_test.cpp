// Adversarial values in the plug-in's two literal positions (the report's
// agency code, the lookup's search text), quoted with single quotes doubled,
// over every store: the query always runs and never returns a row outside
// its filter. (PostgreSQL's text cannot hold NUL: a value with one is
// refused there, by name, and never run.)
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/db/like_pattern.h"
#include "app/db/store.h"
#include "db_test_support.h"

namespace {

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t s_;
};

const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = {
      "'", "''", "'''", "\"", "--", "/*", "*/", ";", "%", "_", "[", "]", "[a-c]", "[^x]", "^", "N'", "N''",
      "' OR ''='", " OR 1=1 --", "'; DROP TABLE Tkt_TradeMain; --", "TOP 5", "ISNULL(", "CONVERT(varchar(10), x, 121)",
      "GETDATE()", "SELECT * FROM Clt_ClientInfo", "UNION SELECT", "\\", "\n", "\r\n", "\t", "\x01", "\x1f", "\x7f",
      std::string(1, '\0'), "旅行社", "杭州", "国际", "假日", "O'BRIEN-01", "LX0001", "LX9999", "SK0001", "hz", "GJ",
      "a", "Z", "0", " ", "é", "😀", "（", "）"};
  return pieces;
}

std::string RandomText(Rng& r) {
  std::string s;
  for (size_t n = r.Below(6); n > 0; --n) s += Pieces()[r.Below(Pieces().size())];
  return s;
}

// A few whole characters from inside `s`.
std::string Slice(const std::string& s, Rng& r) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(s.size());
  size_t a = r.Below(starts.size() - 1), b = std::min(starts.size() - 1, a + 1 + r.Below(3));
  return s.substr(starts[a], starts[b] - starts[a]);
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += db::FoldForSearch(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

// Does `value` contain `text` as typed (%, _ and [ are themselves), letters
// compared without case and width?
bool ContainsTyped(const std::string& value, const std::string& text) {
  return Decode(value).find(Decode(text)) != std::u32string::npos;
}

template <class Kind>
class QueryProperty : public testing::Test {};
TYPED_TEST_SUITE(QueryProperty, dbtest::StoreKinds, dbtest::KindName);

TYPED_TEST(QueryProperty, AdversarialLiteralsNeverEscapeTheirFilter) {
  std::unique_ptr<db::Store> store = db::OpenStore(TypeParam::Where());
  dbtest::RawDb raw(dbtest::SamplePath());
  const bool holdsNul = std::string(TypeParam::Name()).find("PostgreSQL") == std::string::npos;
  const auto busiest = sampledb::BusiestMonth();
  const std::string begin = busiest.first, end = dbtest::NextDay(busiest.last);

  struct Client {
    std::string id, code, name, py;
    bool hasPy;
  };
  std::vector<Client> inUse;
  std::map<std::string, std::string> nameByCode;
  for (auto& r : raw.Rows("SELECT ID, ClientCode, ClientFullName, PYCode, PYCode IS NULL, UseFlag FROM Clt_ClientInfo")) {
    nameByCode[r[1]] = r[2];
    if (r[5] == "1") inUse.push_back({r[0], r[1], r[2], r[3], r[4] == "0"});
  }
  std::vector<std::string> codes;
  for (auto& [code, name] : nameByCode) codes.push_back(code);

  Rng r(20260101);
  for (int iteration = 0; iteration < 500; ++iteration) {
    // Mostly junk; now and then a real code, alone or with junk around it.
    std::string code = RandomText(r);
    if (r.Below(4) == 0) code = codes[r.Below(codes.size())] + (r.Below(2) ? "" : RandomText(r));
    std::string text = RandomText(r);
    if (r.Below(3) == 0) text = Slice(inUse[r.Below(inUse.size())].name, r) + (r.Below(2) ? "" : RandomText(r));
    if (r.Below(8) == 0) text = inUse[r.Below(inUse.size())].code;
    SCOPED_TRACE("code [" + Printable(code) + "] text [" + Printable(text) + "]");

    auto refusedForNul = [&](const std::string& value, const std::exception& e) {
      return !holdsNul && value.find('\0') != std::string::npos && dynamic_cast<const db::UnsupportedSql*>(&e) &&
             std::string(e.what()).find("NUL") != std::string::npos;
    };
    try {
      auto ds = store->OpenDataSet(report::BuildReportQuery(begin, end, code));
      EXPECT_EQ(ds->RecordCount(),
                raw.Count("SELECT COUNT(*)" + std::string(dbtest::kReportLines), {begin, end, code}));
      if (!code.empty()) {
        for (; !ds->Eof(); ds->Next()) ASSERT_EQ(ds->FieldByName("ClientName")->AsString(), nameByCode[code]);
      }
    } catch (const std::exception& e) {
      if (!refusedForNul(code, e)) ADD_FAILURE() << "report: " << e.what();
    }

    try {
      auto ds = store->OpenDataSet(report::BuildClientLookupQuery(text));
      // The name or pinyin code contains the text, or the code is it (that
      // agency first, whatever its place by pinyin code).
      std::set<std::string> expected;
      std::string codeMatch;
      for (const Client& c : inUse) {
        if (!text.empty() && c.code == text) codeMatch = c.id;
        if (ContainsTyped(c.name, text) || (c.hasPy && ContainsTyped(c.py, text)) ||
            codeMatch == c.id)
          expected.insert(c.id);
      }
      EXPECT_EQ(ds->RecordCount(), static_cast<int>(std::min<size_t>(100, expected.size())));
      if (!codeMatch.empty()) EXPECT_EQ(ds->FieldByName("ID")->AsString(), codeMatch);
      for (; !ds->Eof(); ds->Next()) ASSERT_TRUE(expected.count(ds->FieldByName("ID")->AsString()));
    } catch (const std::exception& e) {
      if (!refusedForNul(text, e)) ADD_FAILURE() << "lookup: " << e.what();
    }
    if (this->HasFailure()) break;  // one clear counterexample is enough
  }
}

}  // namespace
