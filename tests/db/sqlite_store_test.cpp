// What only the SQLite store does: SQL Server's LIKE as its like(), files
// that are no database, a read-only connection, and waiting for a writer.
#include "app/db/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "db_test_support.h"

namespace {

TEST(SqlServerLike, PatternsReadAsSqlServerReadsThem) {
  struct Case {
    const char* value;
    const char* pattern;
    bool match;
    char32_t escape = 0;
  };
  const Case cases[] = {
      {"abc", "a%", true},        {"abc", "%c", true},          {"abc", "a_c", true},       {"abc", "a_", false},
      {"ABC", "abc", true},       {"abc", "", false},           {"", "%", true},            {"杭州春秋", "杭_春%", true},
      {"a[b", "%[[]%", true},     {"ab", "%[[]%", false},       {"a[b", "%[%", false},      {"50%", "50[%]", true},
      {"500", "50[%]", false},    {"a_b", "a[_]b", true},       {"axb", "a[_]b", false},    {"abc", "a[a-c]c", true},
      {"aXc", "a[a-c]c", false},  {"abc", "a[^b]c", false},     {"adc", "a[^b]c", true},    {"aBc", "a[b]c", true},
      {"a]b", "a]b", true},       {"a%b", "a!%b", true, '!'},   {"axb", "a!%b", false, '!'}, {"a!", "a!", false, '!'},
      {"mississippi", "%iss%ppi", true},                        {"mississippi", "%iss%ppix", false},
      // Bytes that are no UTF-8 are one character each, each its own: an
      // overlong NUL or an encoded surrogate is two or three of them.
      {"\xFF", "_", true},       {"\xFF\xFE", "_", false},     {"\xFF", "\xFE", false},   {"\xFF", "\xFF", true},
      {"\xC0\x80", "_", false},  {"\xC0\x80", "__", true},     {"\xED\xA0\x80", "___", true},
      {"a\xE6\x9D" "b", "a__", false}, {"a\xE6\x9D" "b", "a___", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " LIKE " + c.pattern);
    EXPECT_EQ(db::SqlServerLike(c.value, c.pattern, c.escape), c.match);
  }
}

TEST(SqliteStoreOpen, RefusesWhatIsNoDatabase) {
  const std::string dir = testing::TempDir();
  const std::string missing = dir + "/combosale_no_such.db";
  std::filesystem::remove(missing);
  const std::string garbage = dir + "/combosale_garbage.db";
  std::ofstream(garbage) << std::string(8192, 'x');
  const std::string empty = dir + "/combosale_empty.db";
  std::ofstream{empty};
  struct Case {
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {missing, "not found"}, {garbage, "not a SQLite database"}, {empty, "empty"}, {dir, "not a file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      db::SqliteStore store(c.path);
      ADD_FAILURE() << "opened";
    } catch (const db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "a missing database must not be created";
  std::filesystem::remove(garbage);
  std::filesystem::remove(empty);
}

TEST(SqliteStore, IsReadOnlyAndWaitsForAWriter) {
  const std::string path = testing::TempDir() + "/combosale_busy_" + std::to_string(::getpid()) + ".db";
  std::filesystem::copy_file(dbtest::SamplePath(), path, std::filesystem::copy_options::overwrite_existing);
  db::SqliteStore store(path);
  EXPECT_THROW(store.OpenSqliteDataSet("DELETE FROM Tkt_TradeMain RETURNING TradeID", "delete"), db::DbError);

  // A ticket window's commit holds the file exclusively for a moment: the
  // report waits for it rather than failing.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE Tkt_TradeMain SET Remark = 'x' WHERE TradeID = 1", nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread commit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  });
  auto ds = store.OpenDataSet("SELECT Remark FROM Tkt_TradeMain WHERE TradeID = 1");
  commit.join();
  sqlite3_close(writer);
  ASSERT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(ds->FieldByName("Remark")->AsString(), "x");
  std::filesystem::remove(path);
}

}  // namespace
