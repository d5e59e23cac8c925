// What only the SQLite store does: SQL Server's LIKE as its like(), files
// that are no database, a read-only connection, waiting for a writer, and
// its own sort within a memory budget.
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

// A database of one table T(k, name, n) filled by `fill` (SQL), for the
// sort's cases; k is declared STRING, so that it holds numbers and texts
// alike (SQLite reads the type as a numeric one) and its field is text.
std::string SortFixture(const std::string& name, const std::string& fill) {
  const std::string path = testing::TempDir() + "/combosale_sort_" + name + "_" + std::to_string(::getpid()) + ".db";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, ("CREATE TABLE T (k STRING, name TEXT, n INTEGER); " + fill).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  return path;
}

// The rows as text, NULL as "<null>": SQLite's own answer (its sorter,
// with the store's collation) or the store's dataset.
using TextRows = std::vector<std::vector<std::string>>;
TextRows SqliteSorts(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  db::InstallPinyinCollation(db);
  TextRows rows;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  while (sqlite3_step(st) == SQLITE_ROW) {
    rows.emplace_back();
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      rows.back().push_back(p ? p : "<null>");
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}
TextRows StoreRows(vcl::TDataSet& ds) {
  TextRows rows;
  for (int r = 0; r < ds.RecordCount(); ++r) {
    rows.emplace_back();
    for (int f = 0; f < ds.FieldCount(); ++f)
      rows.back().push_back(ds.CellIsNull(f, r) ? "<null>" : ds.CellAsString(f, r));
  }
  return rows;
}

// Whether the store sorts (rows read in the first key's order: held run by
// run) or SQLite does (rows read in another order, keys it does not take,
// a LIMIT), the rows come in SQLite's order: NULL first, numbers by value
// (integers and fractions together), texts by pinyin, ties broken by the
// later keys, DESC reversed.
TEST(SqliteStoreSort, RowsComeInSqlitesOrderWhoeverSorts) {
  const std::string path = SortFixture("order",
      "INSERT INTO T VALUES (NULL, '乙', 2), (NULL, '甲', 1), (1, 'b', 3), (1.5, '甲', 2), (1.5, 'a', 9),"
      " (2, NULL, 4), (2, '2026-01-10', 1), (2, '2026-01-09', 1), ('10', '北京', 5), ('阿里', '北京', 5),"
      " ('北京', '北京', 5), ('北京', '阿', 6), ('北京', '阿', -7), ('b', 'Z', 0), ('b', 'z', 0);"
      // Out of k's order from here: the store finds it and leaves the sort to SQLite.
      "CREATE TABLE U (k STRING, name TEXT, n INTEGER); INSERT INTO U SELECT * FROM T; INSERT INTO U VALUES (1, 'late', 1);"
      "CREATE TABLE W (k STRING, name TEXT, n INTEGER); INSERT INTO W SELECT * FROM T; INSERT INTO W VALUES ('z', 'x', 'late');"
      // In k's order downwards.
      "CREATE TABLE D (k STRING, name TEXT, n INTEGER); INSERT INTO D SELECT * FROM T ORDER BY rowid DESC;");
  const char* const queries[] = {
      // Read in the first key's order: the store sorts.
      "SELECT k, name, n FROM T ORDER BY k COLLATE zh, name COLLATE zh, n COLLATE zh",
      "SELECT k, name, n FROM T ORDER BY k COLLATE zh, 2 COLLATE zh DESC, 3 COLLATE zh",
      "SELECT k, name, n FROM D ORDER BY 1 COLLATE zh DESC, 2 COLLATE zh, 3 COLLATE zh DESC",
      "SELECT k AS Day, name, n FROM T ORDER BY DAY COLLATE zh, \"name\" COLLATE zh, 3 COLLATE zh",
      "SELECT k, name, n FROM T ORDER BY k COLLATE zh",  // ties in the order read
      "SELECT k, name, n FROM T ORDER BY k COLLATE zh, 2 COLLATE zh, 3 COLLATE zh;",
      // Read in another order, or keys the store does not take: SQLite sorts.
      "SELECT k, name, n FROM T ORDER BY 1 COLLATE zh DESC, 2 COLLATE zh, 3 COLLATE zh DESC",
      "SELECT name AS Agency, k, n FROM T ORDER BY AGENCY COLLATE zh, \"k\" COLLATE zh, 3 COLLATE zh",
      "SELECT k, name, n FROM U ORDER BY k COLLATE zh, 2 COLLATE zh, 3 COLLATE zh",
      "SELECT k, name, n FROM T ORDER BY k COLLATE zh, length(name), 2 COLLATE zh",
      "SELECT k, name, n FROM T ORDER BY k COLLATE zh, 2 COLLATE zh, 3 COLLATE zh LIMIT 5",
  };
  db::SqliteStore store(path);
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(StoreRows(*store.OpenSqliteDataSet(sql, sql)), SqliteSorts(path, sql));
  }
  // SQL Server's SQL, translated: every column a further key.
  const std::string sql = "SELECT name, k, n FROM T ORDER BY name DESC";
  EXPECT_EQ(StoreRows(*store.OpenDataSet(sql)), SqliteSorts(path, db::TranslateToSqlite(sql)));
  // A value its field cannot take fails the query as it does unsorted,
  // wherever the sorted rows are written.
  for (const char* sorted : {"", " ORDER BY k COLLATE zh, 2 COLLATE zh, 3 COLLATE zh"}) {
    const std::string bad = std::string("SELECT k, name, n FROM W") + sorted;
    SCOPED_TRACE(bad);
    try {
      store.OpenSqliteDataSet(bad, bad);
      ADD_FAILURE() << "read";
    } catch (const db::DbError& e) {
      EXPECT_NE(std::string(e.what()).find("column n: 'late' is not a valid integer value"), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove(path);
}

// What a sort holds is bounded, the store's own and SQLite's alike: past
// the budget the query fails saying the result is too large, and the store
// goes on. The store holds one run of the first key at a time, so rows
// read in its order sort within a budget that the whole result is past.
TEST(SqliteStoreSort, PastTheBudgetTheResultIsTooLarge) {
  // 20,000 rows, 100 for each of 200 keys, in key order.
  const std::string path = SortFixture("budget",
      "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x < 19999)"
      " INSERT INTO T SELECT printf('%05d', x / 100), printf('旅行社 %d 号', x % 97), x FROM i;");
  db::SqliteStore store(path);
  store.SetSortBudget(size_t{256} << 10);
  struct Case {
    const char* sql;
    bool tooLarge;
  };
  const Case cases[] = {
      {"SELECT k, name, n FROM T ORDER BY k COLLATE zh, name COLLATE zh, n COLLATE zh", false},
      // One run of 20,000 rows.
      {"SELECT 'one' AS k, name, n FROM T ORDER BY k COLLATE zh, name COLLATE zh, n COLLATE zh", true},
      // SQLite sorts the whole result.
      {"SELECT k, name, n FROM T ORDER BY name COLLATE zh, k COLLATE zh, n COLLATE zh", true},
      {"SELECT k, name, n FROM T ORDER BY k || name", true},
      {"SELECT k, name, n FROM T WHERE n < 1000 ORDER BY k || name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      const int rows = store.OpenSqliteDataSet(c.sql, c.sql)->RecordCount();
      EXPECT_FALSE(c.tooLarge) << rows << " rows";
    } catch (const db::DbError& e) {
      EXPECT_TRUE(c.tooLarge) << e.what();
      EXPECT_NE(std::string(e.what()).find("the result is too large to sort in memory (more than 256 KiB)"), std::string::npos)
          << e.what();
    }
  }
  // A query stopped while the store sorts (here by its statement timeout)
  // stops the sort too, and the store goes on.
  db::SqliteStore timed(path, db::SqliteStore::Mode::ReadOnly, db::StoreOptions{std::chrono::milliseconds(200)});
  EXPECT_THROW(timed.OpenSqliteDataSet("SELECT x.n, y.k FROM T x CROSS JOIN T y ORDER BY 1 COLLATE zh, 2 COLLATE zh", "cross"),
               db::QueryTimeout);
  EXPECT_EQ(timed.OpenSqliteDataSet(cases[0].sql, cases[0].sql)->RecordCount(), 20000);
  std::filesystem::remove(path);
}

}  // namespace
