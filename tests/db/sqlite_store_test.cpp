// What only the SQLite store does: SQL Server's LIKE as its like(), files
// that are no database, a read-only connection, and waiting for a writer.
#include "app/db/sqlite_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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
  for (const dbtest::LikeFolding& c : dbtest::kLikeFoldings) {
    SCOPED_TRACE(std::string(c.value) + " LIKE " + c.pattern);
    EXPECT_EQ(db::SqlServerLike(c.value, c.pattern), c.match);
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

// A ticket window's commit: holds `path` exclusively (an UPDATE in BEGIN
// EXCLUSIVE) until the thread commits it 0.3 s later.
class HeldWriter {
 public:
  explicit HeldWriter(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE; UPDATE Tkt_TradeMain SET Remark = 'x' WHERE TradeID = 1", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    commit_ = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    });
  }
  ~HeldWriter() {
    commit_.join();
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
  std::thread commit_;
};

TEST(SqliteStore, IsReadOnlyAndWaitsForAWriter) {
  const std::string path = testing::TempDir() + "/combosale_busy_" + std::to_string(::getpid()) + ".db";
  std::filesystem::copy_file(dbtest::SamplePath(), path, std::filesystem::copy_options::overwrite_existing);
  {
    db::SqliteStore store(path);
    EXPECT_THROW(store.OpenSqliteDataSet("DELETE FROM Tkt_TradeMain RETURNING TradeID", "delete"), db::DbError);
    // The report waits for the writer rather than failing.
    HeldWriter writer(path);
    auto ds = store.OpenDataSet("SELECT Remark FROM Tkt_TradeMain WHERE TradeID = 1");
    ASSERT_EQ(ds->RecordCount(), 1);
    EXPECT_EQ(ds->FieldByName("Remark")->AsString(), "x");
  }
  // The same when the writer already holds the file as the report opens it:
  // the open itself reads the schema and so waits too.
  for (auto mode : {db::SqliteStore::Mode::ReadOnly, db::SqliteStore::Mode::ReadWrite}) {
    std::unique_ptr<db::SqliteStore> store;
    {
      HeldWriter writer(path);
      ASSERT_NO_THROW(store = std::make_unique<db::SqliteStore>(path, mode));
    }
    EXPECT_GT(store->OpenDataSet("SELECT count(*) AS n FROM Tkt_TradeMain")->FieldByName("n")->AsInteger(), 0);
  }
  std::filesystem::remove(path);
}

// SQLite reads its text only up to a NUL: text after one is refused, never
// left unread; a NUL inside a literal, as the translation spells it, is a
// value like any other.
TEST(SqliteStore, ANulEndsNoStatementUnseen) {
  using namespace std::string_literals;
  db::SqliteStore store(dbtest::SamplePath());
  for (const std::string& sql : {"SELECT 1 AS x\0"s, "SELECT 1 AS x\0 WHERE 0"s}) {
    try {
      store.OpenSqliteDataSet(sql, "nul");
      ADD_FAILURE() << "ran";
    } catch (const db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find("NUL"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(store.OpenDataSet("SELECT N'a"s + '\0' + "b' AS v")->FieldByName("v")->AsString(), "a\0b"s);
}

// What `run` says, run by a user the folder's permissions apply to: as
// root (CI) in a child process that has become nobody, for root may write
// any folder whatever its mode.
std::string RunUnprivileged(const std::function<std::string()>& run) {
  if (::geteuid() != 0) return run();
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string said = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0
                           ? run()
                           : "cannot become nobody";
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return said;
}

TEST(SqliteStore, ReadsAWalDatabaseInAReadOnlyFolderOrSaysWhyNot) {
  const std::filesystem::path folder = testing::TempDir() + "/combosale_wal_" + std::to_string(::getpid());
  const std::string path = (folder / "site.db").string();
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(dbtest::SamplePath(), path, std::filesystem::copy_options::overwrite_existing);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);  // the last connection: -wal and -shm go, WAL mode stays
  }
  ASSERT_FALSE(std::filesystem::exists(path + "-shm"));
  std::filesystem::permissions(path, std::filesystem::perms(0444));
  const int64_t trades = dbtest::RawDb(dbtest::SamplePath()).Count("SELECT count(*) FROM Tkt_TradeMain");

  struct Case {
    std::filesystem::perms folderMode;
    std::string said;  // what the report says, or its start
  };
  const Case cases[] = {
      // No one may write the folder: no writer can come, the file is read.
      {std::filesystem::perms(0555), "rows " + std::to_string(trades)},
      // Its group may (the ticket windows' account): a writer could change
      // the file under the report, which is refused with the reason.
      {std::filesystem::perms(0575), "cannot read database " + path + ": it is in WAL mode and its folder is not writable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.folderMode));
    std::filesystem::permissions(folder, c.folderMode);
    const std::string said = RunUnprivileged([&]() -> std::string {
      try {
        db::SqliteStore store(path);
        return "rows " + std::to_string(store.OpenDataSet("SELECT count(*) AS n FROM Tkt_TradeMain")
                                            ->FieldByName("n")->AsInteger());
      } catch (const db::DbError& e) {
        return e.what();
      }
    });
    EXPECT_EQ(said.substr(0, c.said.size()), c.said) << said;
    EXPECT_FALSE(std::filesystem::exists(path + "-shm"));
  }
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  std::filesystem::remove_all(folder);
}

}  // namespace
