// The sample database: the ticket system's real table names, realistic
// Chinese data at any size, and every awkward row the combo sale report has
// to show or leave out, in an SQLite file or a PostgreSQL database.
//
// The same seed and size give the same rows in every database, and the
// same SQLite file byte for byte: the generator uses its own random numbers
// (xoshiro256**) and a fixed calendar, 2026. Rows are made as they are
// written, so memory does not grow with the size.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sampledb {

// The awkward rows alone take this many detail lines; a smaller size gets
// them all the same. A sample holds at most kMaxLines.
inline constexpr int64_t kAwkwardLines = 51;
inline constexpr int64_t kMaxLines = 100'000'000;

struct SampleOptions {
  int64_t lines = 20000;  // ticket-sale detail lines (Tkt_TradeDetail rows)
  uint64_t seed = 1;
  // An SQLite file already at the path is replaced; otherwise it is refused
  // (base::TargetExists).
  bool replace = false;
  // Called now and then while loading, and once at the end with done == total.
  std::function<void(int64_t done, int64_t total)> progress;
};

// Writes the sample to `where`, a file path (SQLite; a file there is refused
// unless options.replace, and replaced only once the new one is complete;
// one run at a time writes a path, see base::StagedFile) or a PostgreSQL connection string (see
// sample_sink.h), and returns the detail lines written: the size asked for,
// or the awkward rows' kAwkwardLines when that is more. Throws
// std::invalid_argument past kMaxLines, std::runtime_error (db::DbError for
// the server) on failure; nothing half-written stays.
int64_t CreateSampleDatabase(const std::string& where, const SampleOptions& options = {});

// Days as yyyy-mm-dd, both inclusive.
struct DateRange {
  std::string first;
  std::string last;
};
DateRange SampleYear();    // 2026-01-01 .. 2026-12-31
DateRange BusiestMonth();  // the month with the most sales: 2026-10-01 .. 2026-10-31

// Codes of the awkward rows every sample has.
inline constexpr std::string_view kWalkInClientCode = "SK0001";    // ClientType '01', left out
inline constexpr std::string_view kQuotedClientCode = "O'BRIEN-01";  // quote in code and name
inline constexpr std::string_view kMissingClientCode = "LX9999";   // sold to, but no client row
inline constexpr std::string_view kDisabledClientCode = "LX0888";  // UseFlag 0
inline constexpr std::string_view kMissingGuideCode = "DY9999";    // on a trade, no guide row
inline constexpr std::string_view kPercentClientName = "百分百%旅游有限公司";
inline constexpr std::string_view kUnderscoreClientName = "华东_假日旅行社";

// Upper-case pinyin initials of the Chinese characters the generator uses;
// ASCII letters and digits are kept (upper-cased), anything else dropped.
// Throws std::logic_error on a Chinese character missing from its table.
std::string PinyinInitials(std::string_view utf8);

}  // namespace sampledb
