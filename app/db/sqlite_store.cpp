#include "app/db/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <vector>

#include "platform/text.h"
#include "platform/base/textcolumn.h"

namespace db {
namespace {

// `cancelled`: Cancel was called during the query (an interrupt is then
// the user's, not the timeout's).
[[noreturn]] void Fail(sqlite3* db, std::string_view sql, std::chrono::milliseconds timeout, bool cancelled) {
  if (sqlite3_errcode(db) == SQLITE_INTERRUPT && cancelled)
    throw QueryCancelled("SQLite: query cancelled (in: " + SqlExcerpt(sql) + ")");
  if (sqlite3_errcode(db) == SQLITE_INTERRUPT && timeout.count() > 0)
    throw QueryTimeout("SQLite: query cancelled after the statement timeout of " + std::to_string(timeout.count()) +
                       " ms (in: " + SqlExcerpt(sql) + ")");
  throw DbError(std::string("SQLite error: ") + sqlite3_errmsg(db) + " (in: " + SqlExcerpt(sql) + ")");
}

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

std::string_view ValueText(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  return std::string_view(reinterpret_cast<const char*>(p ? p : reinterpret_cast<const unsigned char*>("")),
                          static_cast<size_t>(sqlite3_value_bytes(v)));
}

// like(pattern, value [, escape]) as SQLite calls it for `value LIKE pattern`.
void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i)
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return;  // NULL result
  char32_t escape = 0;
  if (argc == 3) {
    std::u32string e = DecodeForLike(ValueText(argv[2]));
    if (e.size() != 1) {
      sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = e[0];
  }
  std::string_view pattern = ValueText(argv[0]);
  std::string_view value = ValueText(argv[1]);
  sqlite3_result_int(ctx, SqlServerLike(value, pattern, escape) ? 1 : 0);
}

vcl::TFieldType TypeFromDeclared(const char* decl) {
  if (!decl) return vcl::TFieldType::ftUnknown;
  std::string d;
  for (const char* p = decl; *p; ++p) d += static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p);
  auto has = [&](const char* s) { return d.find(s) != std::string::npos; };
  if (has("DATE") || has("TIME")) return vcl::TFieldType::ftDateTime;
  if (has("INT") || has("BIT")) return vcl::TFieldType::ftInteger;
  if (has("REAL") || has("FLOA") || has("DOUB") || has("DEC") || has("NUM") || has("MONEY"))
    return vcl::TFieldType::ftFloat;
  return vcl::TFieldType::ftString;
}

vcl::TFieldType TypeFromValue(int storageClass) {
  switch (storageClass) {
    case SQLITE_INTEGER: return vcl::TFieldType::ftInteger;
    case SQLITE_FLOAT: return vcl::TFieldType::ftFloat;
    case SQLITE_NULL: return vcl::TFieldType::ftUnknown;
    default: return vcl::TFieldType::ftString;
  }
}

// ---- pinyin order: the collation zh ----

// A sort happens over few distinct texts (days, sale modes, names) compared
// many times: their ICU sort keys are kept, per thread (SQLite's sorter
// runs on helper threads).
// Sort keys by text, for a sort compares the same few texts again and
// again: looked up through the platform's text pool, which neither copies
// nor allocates for a text it has.
struct SortKeyCache {
  static constexpr uint32_t kMax = 4096;
  base::TTextPool texts;
  std::vector<std::string> keys;  // by the text's id
  // The text's id, base::kNullText once the cache is full.
  uint32_t Find(std::string_view s) {
    const uint32_t known = texts.Find(s);
    if (known != base::kNullText || texts.Size() >= kMax) return known;
    keys.push_back(vcl::ChineseSortKey(s));
    return texts.Intern(s);
  }
};

int CompareZh(void*, int na, const void* pa, int nb, const void* pb) {
  std::string_view a(static_cast<const char*>(pa), static_cast<size_t>(na));
  std::string_view b(static_cast<const char*>(pb), static_cast<size_t>(nb));
  if (a == b) return 0;
  // Texts of one shape that differ only in ASCII digits (dates, codes,
  // times) order as their bytes in the collation too.
  if (a.size() == b.size()) {
    bool digitsOnly = true;
    for (size_t i = 0; i < a.size() && digitsOnly; ++i)
      if (a[i] != b[i] && !(a[i] >= '0' && a[i] <= '9' && b[i] >= '0' && b[i] <= '9')) digitsOnly = false;
    if (digitsOnly) return a < b ? -1 : 1;
  }
  thread_local SortKeyCache cache;
  const uint32_t ia = cache.Find(a);
  const uint32_t ib = ia != base::kNullText ? cache.Find(b) : base::kNullText;
  if (ib != base::kNullText) {
    const std::string &ka = cache.keys[ia], &kb = cache.keys[ib];
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
  }
  return vcl::ChineseCompare(a, b);
}

// One cell held while the types of computed columns are still unknown.
struct HeldCell {
  int type = SQLITE_NULL;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

}  // namespace

int InstallPinyinCollation(sqlite3* db) {
  return sqlite3_create_collation_v2(db, "zh", SQLITE_UTF8, nullptr, CompareZh, nullptr);
}

int InstallSqlServerLike(sqlite3* db) {
  for (int argc : {2, 3}) {
    const int rc = sqlite3_create_function_v2(db, "like", argc, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                              nullptr, LikeFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

namespace {

// Opens `filename` and reads its schema, which finds a foreign or damaged
// file now rather than at the first report (SQLite reads the header
// lazily). SQLite's extended code; on failure `db` is closed and `message`
// says why.
int OpenAndRead(const std::string& filename, int flags, sqlite3*& db, std::string& message) {
  int rc = sqlite3_open_v2(filename.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    // A ticket window committing holds the file for a moment: wait for it,
    // from the first statement on (the schema read needs the file too).
    sqlite3_busy_timeout(db, SqliteStore::kBusyTimeoutMs);
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    rc = db ? sqlite3_extended_errcode(db) : rc;
    message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    db = nullptr;
  }
  return rc;
}

// Bytes 18 and 19 of the header are 2 in a database in WAL mode.
bool IsWalFile(const std::string& path) {
  char header[20] = {};
  std::ifstream(path, std::ios::binary).read(header, sizeof header);
  return header[18] == 2 && header[19] == 2;
}

// A WAL database nothing can change: no connection is using it (each keeps
// the -wal file while it does) and none can start, for its folder can take
// no -wal file (a read-only file system, or no write permission for
// anyone).
bool NothingCanChange(const std::filesystem::path& path) {
  if (std::filesystem::exists(path.string() + "-wal")) return false;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return true;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// `file:` URI of `path` that opens it immutable: no locks, no -shm file.
std::string ImmutableUri(const std::filesystem::path& path) {
  std::string uri = "file:";
  for (unsigned char c : std::filesystem::absolute(path).string()) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, Mode mode, const StoreOptions& options)
    : path_(path), timeout_(options.statementTimeout) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw DbError("database file not found: " + path);
  if (!S_ISREG(st.st_mode)) throw DbError("database path is not a file: " + path);
  if (st.st_size == 0) throw DbError("database file is empty, not a SQLite database: " + path);

  const int flags = SQLITE_OPEN_NOMUTEX | (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  std::string msg;
  int rc = OpenAndRead(path, flags, db_, msg);
  // A reader of a WAL database shares an index with the writers in the
  // file's -shm beside it, made by the first to come; in a folder this user
  // may not write, SQLite cannot make it. When nothing can change the file
  // it is read as immutable, without that index; otherwise a writer could
  // change it under the report, which is refused.
  if (mode == Mode::ReadOnly && ((rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN) && IsWalFile(path)) {
    if (!NothingCanChange(path))
      throw DbError("cannot read database " + path +
                    ": it is in WAL mode and its folder is not writable for this user, so SQLite cannot make " + path +
                    "-shm, the index its readers share with writers; make the folder writable, or take away every"
                    " write permission from the folder so the file is read as unchanging (SQLite: " + msg + ")");
    rc = OpenAndRead(ImmutableUri(path), flags | SQLITE_OPEN_URI, db_, msg);
  }
  if ((rc & 0xff) == SQLITE_NOTADB) throw DbError("not a SQLite database: " + path + " (" + msg + ")");
  if (rc != SQLITE_OK) throw DbError("cannot open database " + path + ": " + msg);

  auto exec = [&](const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string error = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError("cannot open database " + path + ": " + error);
    }
  };
  // Big sorts (a report's ORDER BY) use helper threads. The page cache
  // stays at its default size: the sorter's in-memory share grows with it,
  // and a 16 MB cache let it hold a whole million-line result (100 MB) for
  // no gain in speed.
  exec("PRAGMA threads = 4");
  if (mode == Mode::ReadOnly) exec("PRAGMA query_only = 1");
  if (timeout_.count() > 0) {
    // Checked every few thousand steps of the query; a non-zero answer
    // interrupts it.
    sqlite3_progress_handler(
        db_, 4096,
        [](void* self) -> int {
          auto* store = static_cast<SqliteStore*>(self);
          return std::chrono::steady_clock::now() > store->deadline_ ? 1 : 0;
        },
        this);
  }

  // What the report's SQL needs of the connection; a connection without it
  // is closed again.
  const auto install = [&](int (*step)(sqlite3*), const char* what) {
    if (step(db_) == SQLITE_OK) return;
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(std::string("cannot install ") + what + " on " + path + ": " + msg);
  };
  install(InstallPinyinCollation, "the pinyin collation");
  install(InstallSqlServerLike, "LIKE");
}

SqliteStore::~SqliteStore() { sqlite3_close_v2(db_); }

vcl::Owned<vcl::TDataSet> SqliteStore::OpenDataSet(std::string_view sql) {
  return OpenSqliteDataSet(Translate(sql, SqliteDialect()), sql);
}

void SqliteStore::Cancel() { running_.Cancel(); }

vcl::Owned<vcl::TDataSet> SqliteStore::OpenSqliteDataSet(std::string_view sqliteSql, std::string_view shownSql) {
  const RunningQuery::Scope running = running_.Start([this] { sqlite3_interrupt(db_); });
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, sqliteSql.data(), static_cast<int>(sqliteSql.size()), 0, &raw, &tail) != SQLITE_OK)
    Fail(db_, shownSql, timeout_, running_.Cancelled());
  Stmt stmt(raw);
  if (!stmt) throw DbError("empty SQL statement");
  for (const char* end = sqliteSql.data() + sqliteSql.size(); tail && tail < end; ++tail) {
    // SQLite stops at a NUL as at the end: what follows would go unread.
    if (*tail == '\0') throw DbError("NUL character in the SQL text (in: " + SqlExcerpt(shownSql) + ")");
    if (!std::strchr(" \t\r\n\f\v", *tail)) throw DbError("more than one SQL statement (in: " + SqlExcerpt(shownSql) + ")");
  }
  sqlite3_stmt* st = stmt.get();
  const int columns = sqlite3_column_count(st);
  if (columns == 0) throw DbError("SQL statement returns no columns (in: " + SqlExcerpt(shownSql) + ")");

  std::vector<vcl::TFieldType> types(static_cast<size_t>(columns));
  int unknown = 0;
  for (int c = 0; c < columns; ++c) {
    types[static_cast<size_t>(c)] = TypeFromDeclared(sqlite3_column_decltype(st, c));
    if (types[static_cast<size_t>(c)] == vcl::TFieldType::ftUnknown) ++unknown;
  }

  vcl::Owned<vcl::TDataSet> ds(new vcl::TDataSet());
  bool structured = false;
  auto structure = [&] {
    for (int c = 0; c < columns; ++c) {
      vcl::TFieldType t = types[static_cast<size_t>(c)];
      ds->AddField(sqlite3_column_name(st, c), t == vcl::TFieldType::ftUnknown ? vcl::TFieldType::ftString : t);
    }
    structured = true;
  };
  std::vector<std::vector<HeldCell>> held;  // rows read before all types were known

  int column = -1;  // for messages
  try {
    auto flushHeld = [&] {
      for (auto& row : held) {
        ds->AppendRecord();
        for (int c = 0; c < columns; ++c) {
          HeldCell& h = row[static_cast<size_t>(c)];
          column = c;
          switch (h.type) {
            case SQLITE_INTEGER: ds->SetInteger(c, h.i); break;
            case SQLITE_FLOAT: ds->SetFloat(c, h.d); break;
            case SQLITE_NULL: break;
            default: ds->SetText(c, h.s);
          }
        }
      }
      held.clear();
    };
    if (unknown == 0) structure();
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Fail(db_, shownSql, timeout_, running_.Cancelled());
      if (!structured) {
        std::vector<HeldCell> row(static_cast<size_t>(columns));
        for (int c = 0; c < columns; ++c) {
          HeldCell& h = row[static_cast<size_t>(c)];
          h.type = sqlite3_column_type(st, c);
          if (h.type == SQLITE_INTEGER) h.i = sqlite3_column_int64(st, c);
          else if (h.type == SQLITE_FLOAT) h.d = sqlite3_column_double(st, c);
          else if (h.type != SQLITE_NULL)
            h.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                       static_cast<size_t>(sqlite3_column_bytes(st, c)));
          auto& t = types[static_cast<size_t>(c)];
          if (t == vcl::TFieldType::ftUnknown && h.type != SQLITE_NULL) {
            t = TypeFromValue(h.type);
            --unknown;
          }
        }
        held.push_back(std::move(row));
        if (unknown == 0) {
          structure();
          flushHeld();
        }
        continue;
      }
      ds->AppendRecord();
      for (int c = 0; c < columns; ++c) {
        column = c;
        switch (sqlite3_column_type(st, c)) {
          case SQLITE_NULL: break;  // AppendRecord left it Null
          case SQLITE_INTEGER: ds->SetInteger(c, sqlite3_column_int64(st, c)); break;
          case SQLITE_FLOAT: ds->SetFloat(c, sqlite3_column_double(st, c)); break;
          default: {
            // Text first, then its length: the documented order that avoids
            // a conversion between the two calls.
            const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            ds->SetText(c, std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c))));
          }
        }
      }
    }
    if (!structured) {
      structure();  // columns NULL in every row, or no rows: text fields
      flushHeld();
    }
  } catch (const vcl::EPlatformError& e) {
    const char* name = column >= 0 ? sqlite3_column_name(st, column) : nullptr;
    throw DbError(std::string("column ") + (name ? name : "?") + ": " + e.what() +
                  " (in: " + SqlExcerpt(shownSql) + ")");
  }
  ds->Open();
  return ds;
}

}  // namespace db
