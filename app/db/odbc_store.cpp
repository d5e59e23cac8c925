#include "app/db/odbc_store.h"

#include <dlfcn.h>
#include <locale.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "app/db/sql_translate.h"
#include "platform/base/utf8.h"
#include "platform/text.h"

namespace db {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is UTF-16");

const SQLWCHAR* Wide(const std::u16string& s) { return reinterpret_cast<const SQLWCHAR*>(s.c_str()); }
void AppendWide(std::string& out, const void* s, size_t units) {
  base::AppendUtf16AsUtf8(out, static_cast<const char16_t*>(s), units);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// One KEY=VALUE of a connection string: where its value stands and what it
// is (a {braced} value with its "}}" undone).
struct Attribute {
  std::string_view key;
  size_t valueBegin, valueEnd;
  std::string value;
};

// Attributes are separated by ';'; a value in braces may hold ';' and '}}'
// and runs to its closing brace (an unclosed brace: to the end).
std::vector<Attribute> Attributes(std::string_view s) {
  std::vector<Attribute> out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
    if (i == s.size() || s[i] == ';') {  // a word without a value
      ++i;
      continue;
    }
    Attribute a{Trim(s.substr(start, i - start)), ++i, 0, {}};
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size() && s[i] == '{') {
      for (++i; i < s.size(); ++i) {
        if (s[i] == '}' && i + 1 < s.size() && s[i + 1] == '}') {
          a.value += '}';
          ++i;
        } else if (s[i] == '}') {
          ++i;
          break;
        } else {
          a.value += s[i];
        }
      }
      while (i < s.size() && s[i] != ';') ++i;
    } else {
      while (i < s.size() && s[i] != ';') ++i;
      a.value = Trim(s.substr(a.valueBegin, i - a.valueBegin));
    }
    a.valueEnd = i;
    out.push_back(std::move(a));
    if (i < s.size()) ++i;
  }
  return out;
}

bool IsPasswordKey(std::string_view key) { return EqualsNoCase(key, "PWD") || EqualsNoCase(key, "Password"); }

// `text` with every password `connection` holds replaced by "***": what a
// driver says may quote it.
std::string Scrubbed(std::string text, std::string_view connection) {
  for (const Attribute& a : Attributes(connection)) {
    if (!IsPasswordKey(a.key) || a.value.size() < 3) continue;
    for (size_t at = text.find(a.value); at != std::string::npos; at = text.find(a.value, at + 3))
      text.replace(at, a.value.size(), "***");
  }
  return text;
}

bool HasKey(std::string_view connection, std::string_view key) {
  for (const Attribute& a : Attributes(connection))
    if (EqualsNoCase(a.key, key)) return true;
  return false;
}

std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The driver's diagnostics for `handle`: "SQLSTATE: message" per record;
// the first record's SQLSTATE in `state`.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string* state = nullptr) {
  std::string out;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR code[6] = {};
    SQLWCHAR message[2048];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, record, code, &native, message, 2048, &length))) break;
    std::string codeText;
    AppendWide(codeText, code, 5);
    if (state && state->empty()) *state = codeText;
    if (!out.empty()) out += "; ";
    out += codeText + ": ";
    AppendWide(out, message, static_cast<size_t>(std::clamp<SQLSMALLINT>(length, 0, 2047)));
  }
  return out.empty() ? "the driver gave no diagnostic" : OneLine(std::move(out));
}

struct StatementFree {
  void operator()(SQLHSTMT s) const { SQLFreeHandle(SQL_HANDLE_STMT, s); }
};
using Statement = std::unique_ptr<void, StatementFree>;

// How a column is read and what field it becomes.
enum class Read { Integer, Double, Decimal, Timestamp, Text };

struct Column {
  std::string name;
  Read read = Read::Text;
  SQLSMALLINT cType = SQL_C_WCHAR;
  SQLLEN width = 0;  // bytes of one row's buffer
  bool bound = false;
  std::vector<char> buffer;
  std::vector<SQLLEN> indicator;
};

// A text column's buffer holds its declared size up to this many UTF-16
// units; a longer declared size (or none: PostgreSQL's text) gets a buffer
// of kUndeclaredChars, and a value that does not fit it has the query read
// again with that column taken whole by SQLGetData.
constexpr SQLULEN kMaxBoundChars = 4000;
constexpr SQLULEN kUndeclaredChars = 256;
// The bound buffers of one block take at most this many bytes.
constexpr size_t kBlockBytes = 8u << 20;
constexpr SQLULEN kMaxBlockRows = 2048;

Column Describe(SQLHSTMT stmt, SQLUSMALLINT index, bool forceLong, SQLSMALLINT textType) {
  SQLWCHAR name[512];
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  Column c;
  if (SQL_SUCCEEDED(SQLDescribeColW(stmt, index, name, 512, &nameLength, &type, &size, &digits, &nullable)))
    AppendWide(c.name, name, static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLength, 0, 511)));
  switch (type) {
    case SQL_BIT: case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
      c.read = Read::Integer, c.cType = SQL_C_SBIGINT, c.width = sizeof(int64_t);
      break;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
      c.read = Read::Double, c.cType = SQL_C_DOUBLE, c.width = sizeof(double);
      break;
    case SQL_DECIMAL: case SQL_NUMERIC:  // the exact decimal text, kept exactly
      c.read = Read::Decimal, c.cType = SQL_C_CHAR, c.width = 80;
      break;
    case SQL_TYPE_DATE: case SQL_TYPE_TIMESTAMP: case SQL_DATE: case SQL_TIMESTAMP:
      c.read = Read::Timestamp, c.cType = SQL_C_TYPE_TIMESTAMP, c.width = sizeof(SQL_TIMESTAMP_STRUCT);
      break;
    default:
      // A declared size counts characters: up to 4 bytes each in UTF-8, up
      // to 2 units in UTF-16.
      c.read = Read::Text, c.cType = textType;
      if (size == 0 || size > kMaxBoundChars) size = kUndeclaredChars;
      c.width = forceLong ? 0 : static_cast<SQLLEN>(textType == SQL_C_CHAR ? size * 4 + 1 : (size * 2 + 1) * sizeof(SQLWCHAR));
  }
  return c;
}

// The PostgreSQL type each column of a prepared statement's result is cast
// to for a collation (ResultCollation): "bpchar" for a fixed-length text
// (its blanks kept), "text" for any other, empty for one that is no text.
std::vector<std::string> PostgreSqlTextTypes(SQLHSTMT stmt, SQLSMALLINT count) {
  std::vector<std::string> types(static_cast<size_t>(std::max<SQLSMALLINT>(count, 0)));
  for (SQLSMALLINT k = 1; k <= count; ++k) {
    SQLLEN type = 0;
    if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, static_cast<SQLUSMALLINT>(k), SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type)))
      continue;
    switch (type) {
      case SQL_CHAR: case SQL_WCHAR: types[static_cast<size_t>(k - 1)] = "bpchar"; break;
      case SQL_VARCHAR: case SQL_WVARCHAR: case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: types[static_cast<size_t>(k - 1)] = "text"; break;
      default: break;
    }
  }
  return types;
}

vcl::TFieldType FieldType(Read r) {
  switch (r) {
    case Read::Integer: return vcl::TFieldType::ftInteger;
    case Read::Double: return vcl::TFieldType::ftFloat;
    case Read::Decimal: return vcl::TFieldType::ftFMTBcd;
    case Read::Timestamp: return vcl::TFieldType::ftDateTime;
    case Read::Text: break;
  }
  return vcl::TFieldType::ftString;
}

std::string TimestampText(const SQL_TIMESTAMP_STRUCT& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, static_cast<unsigned>(t.fraction / 1000000));
  return text;
}

// The host's SQLite extension (collation zh, SQL Server's LIKE): built and
// installed beside the platform library.
std::string SqliteExtensionPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&vcl::ChineseCompare), &info) || !info.dli_fname) return {};
  const std::filesystem::path dir = std::filesystem::path(info.dli_fname).parent_path();
  for (const auto& p : {dir / "libsqlite_zh.so", dir / ".." / "lib" / "ticket-host" / "libsqlite_zh.so"})
    if (std::filesystem::exists(p)) return p.string();
  return {};
}

// SQLite's SQL with every character beyond U+FFFF inside a literal spelled
// as char(N) joined in ('a' || char(128512) || 'b'): the SQLite driver has
// no wide calls, and unixODBC converts the SQL for it as UCS-2, which such a
// character does not survive. || binds tighter than any comparison, so the
// literal keeps its place in the expression.
std::string WithoutAstralCharacters(std::string sql) {
  bool astral = false;
  for (unsigned char c : sql) astral = astral || c >= 0xF0;
  if (!astral) return sql;
  std::string out;
  bool inLiteral = false, inName = false;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '\'' && !inName) inLiteral = !inLiteral;
    if (c == '"' && !inLiteral) inName = !inName;
    if (inLiteral && static_cast<unsigned char>(c) >= 0xF0) {
      size_t next = i;
      const char32_t cp = base::NextCodePoint(sql, next);
      out += "' || char(" + std::to_string(static_cast<uint32_t>(cp)) + ") || '";
      i = next;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string MaskOdbcPassword(std::string_view connection) {
  std::string out(connection);
  const std::vector<Attribute> attributes = Attributes(connection);
  for (auto a = attributes.rbegin(); a != attributes.rend(); ++a)
    if (IsPasswordKey(a->key)) out.replace(a->valueBegin, a->valueEnd - a->valueBegin, "***");
  return out;
}

// Waits on a thread of its own until the query ends or its time is up,
// then stops the running statement.
class OdbcStore::Deadline {
 public:
  Deadline(OdbcStore& store, std::chrono::milliseconds after) {
    if (after.count() <= 0) return;
    thread_ = std::thread([this, &store, until = std::chrono::steady_clock::now() + after] {
      std::unique_lock lock(mutex_);
      if (wake_.wait_until(lock, until, [this] { return done_; })) return;
      fired_ = true;
      lock.unlock();
      store.StopRunning();
    });
  }
  ~Deadline() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  bool Fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

OdbcStore::OdbcStore(const std::string& connection, const StoreOptions& options)
    : connection_(connection), connected_(connection), options_(options) {
  Connect(connected_);
  if (dialect_ == &SqliteDialect() && !HasKey(connection_, "LoadExt")) {
    // The driver's SQLite learns the collation and LIKE the dialect uses
    // from the host's extension, loaded at connect.
    const std::string extension = SqliteExtensionPath();
    if (extension.empty())
      throw DbError("ODBC " + Shown() + ": the SQLite extension libsqlite_zh.so is not beside the platform library");
    Disconnect();
    connected_ = connection_ + (connection_.empty() || connection_.back() == ';' ? "" : ";") + "LoadExt=" + extension;
    Connect(connected_);
  }
  if (dialect_ == &PostgreSqlDialect()) {
    const NativeQuery query = [this](const std::string& sql, std::string_view shownSql) {
      return OpenNativeDataSet(sql, shownSql);
    };
    names_ = PostgreSqlNames(query);
    collation_ = PostgreSqlPinyinCollation(query, Shown());
  }
}

OdbcStore::~OdbcStore() { Disconnect(); }

void OdbcStore::Disconnect() {
  if (dbc_) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  dbc_ = env_ = nullptr;
}

void OdbcStore::Connect(const std::string& connection) {
  auto fail = [&](SQLSMALLINT type, SQLHANDLE h, std::string_view what) {
    std::string message = h ? Diagnostics(type, h) : std::string("out of memory");
    Disconnect();
    throw DbError("cannot " + std::string(what) + " ODBC " + Shown() + ": " + Scrubbed(message, connection_));
  };
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) fail(0, nullptr, "connect to");
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  const std::u16string wide = base::Utf8ToUtf16(connection);
  SQLWCHAR out[1024];
  SQLSMALLINT outLength = 0;
  SQLRETURN rc;
  {
    // For a driver without the W calls (SQLite's, as Debian builds it) the
    // driver manager converts our UTF-16 to the character set of the locale
    // in force when the connection handle is made: UTF-8 then, on this
    // thread only, whatever the process's locale (C's ASCII would lose
    // every Chinese character).
    struct Utf8Locale {
      locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
      locale_t before = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
      ~Utf8Locale() {
        if (!utf8) return;
        uselocale(before);
        freelocale(utf8);
      }
    } inForce;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) fail(SQL_HANDLE_ENV, env_, "connect to");
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    rc = SQLDriverConnectW(dbc_, nullptr, const_cast<SQLWCHAR*>(Wide(wide)), static_cast<SQLSMALLINT>(wide.size()), out,
                           1024, &outLength, SQL_DRIVER_NOPROMPT);
  }
  if (!SQL_SUCCEEDED(rc)) fail(SQL_HANDLE_DBC, dbc_, "connect to");
  SQLSetConnectAttr(dbc_, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);

  SQLWCHAR name[256] = {};
  SQLSMALLINT nameBytes = 0;
  if (!SQL_SUCCEEDED(SQLGetInfoW(dbc_, SQL_DBMS_NAME, name, sizeof name, &nameBytes)))
    fail(SQL_HANDLE_DBC, dbc_, "ask what database it reaches through");
  dbms_.clear();
  AppendWide(dbms_, name, static_cast<size_t>(std::clamp<SQLSMALLINT>(nameBytes, 0, sizeof name - 2)) / sizeof(SQLWCHAR));
  if (dbms_.find("SQL Server") != std::string::npos) {
    dialect_ = nullptr;  // the plug-in's own dialect
  } else if (dbms_ == "PostgreSQL") {
    dialect_ = &PostgreSqlDialect();
  } else if (dbms_ == "SQLite") {
    dialect_ = &SqliteDialect();
  } else {
    const std::string dbms = dbms_;
    Disconnect();
    throw DbError("ODBC " + Shown() + " reaches " + dbms +
                  ", whose dialect the host does not speak (Microsoft SQL Server, PostgreSQL, SQLite)");
  }
  // The session as the translation expects it: a backslash in a literal is
  // itself, nothing is written.
  if (dialect_ == &PostgreSqlDialect()) {
    for (const char* set : {"SET standard_conforming_strings = on", "SET default_transaction_read_only = on"}) {
      SQLHSTMT raw = nullptr;
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &raw))) fail(SQL_HANDLE_DBC, dbc_, "set up");
      Statement stmt(raw);
      const std::u16string w = base::Utf8ToUtf16(set);
      if (!SQL_SUCCEEDED(SQLExecDirectW(raw, const_cast<SQLWCHAR*>(Wide(w)), SQL_NTS))) {
        std::string message = Diagnostics(SQL_HANDLE_STMT, raw);
        stmt.reset();
        Disconnect();
        throw DbError("cannot set up ODBC " + Shown() + ": " + message);
      }
    }
  }
  textType_ = TextArrivesAsUtf8() ? SQL_C_CHAR : SQL_C_WCHAR;
}

// Asked for SQL_C_CHAR, most drivers hand over text in the character set of
// the process's locale. When that is UTF-8, as the driver holds it already
// (psqlODBC in a UTF-8 locale, SQLite's), the text costs no conversion at
// all, where UTF-16 costs two; so the store asks once for a text the
// driver's own character set would not reach by chance.
bool OdbcStore::TextArrivesAsUtf8() {
  const std::string probe = "中文é😀";
  SQLHSTMT raw = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &raw))) return false;
  Statement stmt(raw);
  const std::u16string sql = base::Utf8ToUtf16(NativeSql("SELECT N" + vcl::QuotedStr(probe) + " AS t"));
  char got[64] = {};
  SQLLEN length = 0;
  return SQL_SUCCEEDED(SQLExecDirectW(raw, const_cast<SQLWCHAR*>(Wide(sql)), SQL_NTS)) && SQL_SUCCEEDED(SQLFetch(raw)) &&
         SQL_SUCCEEDED(SQLGetData(raw, 1, SQL_C_CHAR, got, sizeof got, &length)) &&
         length == static_cast<SQLLEN>(probe.size()) && probe == got;
}

std::string OdbcStore::Shown() const { return "odbc:" + MaskOdbcPassword(connection_); }

std::string OdbcStore::NativeSql(std::string_view sql, const ResultCollation* collation) const {
  if (!dialect_) return std::string(sql);
  if (dialect_ == &SqliteDialect()) return WithoutAstralCharacters(Translate(sql, *dialect_));
  return Translate(sql, *dialect_, &names_, collation);
}

vcl::Owned<vcl::TDataSet> OdbcStore::OpenDataSet(std::string_view sql) {
  // Translated again once the result's text columns are known, so that they
  // order by pinyin whatever the database's collation.
  Collate collate;
  if (!collation_.empty())
    collate = [&](const std::vector<std::string>& textTypes) {
      const ResultCollation collation{collation_, textTypes};
      return NativeSql(sql, &collation);
    };
  return Open(NativeSql(sql), sql, collate);
}

vcl::Owned<vcl::TDataSet> OdbcStore::OpenNativeDataSet(const std::string& sql, std::string_view shownSql) {
  return Open(sql, shownSql, nullptr);
}

// The statement a query runs, shared with the threads that cancel it and,
// once the query is given up, with the thread that frees it.
struct OdbcStore::RunningStatement {
  std::mutex mutex;  // held while the handle is cancelled or freed
  SQLHSTMT stmt = nullptr;
  std::atomic<bool> cancelling{false};
};

// Runs the driver's calls of one query in turn on a thread of their own.
// Given up, the thread goes on by itself: it finishes the call it is in,
// then runs what Abandon gave it, touching nothing of the store's.
class OdbcStore::DriverThread {
 public:
  DriverThread() : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(state->mutex);
          state->wake.wait(lock, [&] { return state->quit || !state->tasks.empty(); });
          if (state->tasks.empty()) return;
          task = std::move(state->tasks.front());
          state->tasks.pop_front();
        }
        task();
      }
    });
  }
  ~DriverThread() {
    if (!thread_.joinable()) return;
    Post(nullptr);
    thread_.join();
  }
  DriverThread(const DriverThread&) = delete;
  DriverThread& operator=(const DriverThread&) = delete;

  // `call`'s result; none once `giveUp` says so before the call returns.
  std::optional<SQLRETURN> Call(std::function<SQLRETURN()> call, const std::function<bool()>& giveUp) {
    auto result = std::make_shared<std::promise<SQLRETURN>>();
    std::future<SQLRETURN> returned = result->get_future();
    Post([call = std::move(call), result] {
      try {
        result->set_value(call());
      } catch (...) {
        result->set_exception(std::current_exception());
      }
    });
    while (returned.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      if (giveUp()) return std::nullopt;
    return returned.get();
  }
  // The thread runs `last` once the call it is in returns, then ends.
  void Abandon(std::function<void()> last) {
    Post(std::move(last));
    Post(nullptr);
    thread_.detach();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool quit = false;
  };
  void Post(std::function<void()> task) {
    {
      std::lock_guard lock(state_->mutex);
      if (task) state_->tasks.push_back(std::move(task));
      else state_->quit = true;
    }
    state_->wake.notify_one();
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

void OdbcStore::Cancel() {
  cancelled_ = true;
  StopRunning();
}

void OdbcStore::StopRunning() {
  if (!stopped_.exchange(true)) stoppedAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
  std::shared_ptr<RunningStatement> running;
  {
    std::lock_guard lock(runningMutex_);
    running = running_;
  }
  // SQLCancel asks the server over a connection of its own, which a server
  // or a network that cannot answer holds: the canceller does not wait.
  if (!running || running->cancelling.exchange(true)) return;
  std::thread([running] {
    {
      std::lock_guard lock(running->mutex);
      if (running->stmt) SQLCancel(running->stmt);
    }
    running->cancelling = false;
  }).detach();
}

void OdbcStore::ThrowStatementError(void* stmt, std::string_view shownSql) {
  std::string state;
  std::string message = stmt ? Diagnostics(SQL_HANDLE_STMT, stmt, &state) : std::string();
  if (cancelled_) throw QueryCancelled("ODBC (" + dbms_ + "): query cancelled (in: " + SqlExcerpt(shownSql) + ")");
  const auto timeout = options_.statementTimeout;
  // HYT00: the driver's timeout; HY008: cancelled (by the deadline);
  // 57014: PostgreSQL's query_canceled.
  if (timeout.count() > 0 && (stopped_ || state == "HYT00" || state == "HY008" || state == "57014"))
    throw QueryTimeout("ODBC (" + dbms_ + "): query cancelled after the statement timeout of " +
                       std::to_string(timeout.count()) + " ms (in: " + SqlExcerpt(shownSql) + ")");
  throw DbError("ODBC error (" + dbms_ + "): " + Scrubbed(message, connection_) + " (in: " + SqlExcerpt(shownSql) + ")");
}

vcl::Owned<vcl::TDataSet> OdbcStore::Open(const std::string& sql, std::string_view shownSql, const Collate& collate) {
  stopped_ = false;
  stoppedAt_ = 0;
  cancelled_ = false;
  if (!dbc_) Connect(connected_);  // the last connection was given up
  // Held by the driver's calls too: one given up may still read it.
  auto wide = std::make_shared<std::u16string>(base::Utf8ToUtf16(sql));
  bool described = !collate;  // the statement to run is known
  std::vector<bool> readWhole;  // text columns read with SQLGetData, by index
  for (;;) {  // once; again when a bound text turns out longer than declared
    SQLHSTMT raw = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &raw)))
      throw DbError("ODBC error (" + dbms_ + "): " + Diagnostics(SQL_HANDLE_DBC, dbc_));
    Statement stmt(raw);
    const auto timeout = options_.statementTimeout;
    if (timeout.count() > 0) {
      const SQLULEN seconds = static_cast<SQLULEN>((timeout.count() + 999) / 1000);
      SQLSetStmtAttr(raw, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
    }
    struct Running {
      OdbcStore& store;
      const std::shared_ptr<RunningStatement> statement = std::make_shared<RunningStatement>();
      bool givenUp = false;
      Running(OdbcStore& s, SQLHSTMT h) : store(s) {
        statement->stmt = h;
        std::lock_guard lock(store.runningMutex_);
        store.running_ = statement;
      }
      ~Running() {
        {
          std::lock_guard lock(store.runningMutex_);
          store.running_.reset();
        }
        if (givenUp) return;  // the handle is the driver thread's to free
        std::lock_guard lock(statement->mutex);  // no cancel uses it any more
        statement->stmt = nullptr;
      }
    } running(*this, raw);
    // The bound buffers and what the driver writes beside them, held by the
    // driver's calls too: one given up may still write to them.
    struct Binding {
      std::vector<Column> cols;
      SQLULEN fetched = 0;
      std::vector<SQLUSMALLINT> status;
    };
    const auto binding = std::make_shared<Binding>();
    // Held by the thread reading the rows while it reads a block.
    struct RowsGuard {
      std::mutex mutex;
      bool givenUp = false;
    };
    const auto rowsGuard = std::make_shared<RowsGuard>();
    DriverThread driver;
    Deadline deadline(*this, timeout.count() > 0 ? timeout + kDeadlineGrace : std::chrono::milliseconds(0));

    // Stopped a grace ago (the deadline, a cancel) and the driver still
    // waiting: the connection is left to the driver's thread.
    const auto stoppedLongAgo = [this] {
      const auto at = stoppedAt_.load();
      return at != 0 && std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(at) >= kDeadlineGrace;
    };
    const auto giveUp = [&]() {
      {
        std::lock_guard lock(rowsGuard->mutex);
        rowsGuard->givenUp = true;
      }
      running.givenUp = true;
      stmt.release();
      driver.Abandon([statement = running.statement, raw, dbc = dbc_, env = env_, binding, wide] {
        std::lock_guard lock(statement->mutex);
        statement->stmt = nullptr;
        SQLFreeHandle(SQL_HANDLE_STMT, raw);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
      });
      dbc_ = env_ = nullptr;
      if (cancelled_) throw QueryCancelled("ODBC (" + dbms_ + "): query cancelled, the connection given up (in: " + SqlExcerpt(shownSql) + ")");
      throw QueryTimeout("ODBC (" + dbms_ + "): no answer within the statement timeout of " + std::to_string(timeout.count()) +
                         " ms and " + std::to_string((2 * kDeadlineGrace).count()) +
                         " ms more: the query was cancelled and the connection given up (in: " + SqlExcerpt(shownSql) + ")");
    };
    // A call of the driver's that may wait for the server.
    const auto call = [&](std::function<SQLRETURN()> f) -> SQLRETURN {
      if (const std::optional<SQLRETURN> rc = driver.Call(std::move(f), stoppedLongAgo)) return *rc;
      giveUp();
      return SQL_ERROR;  // not reached
    };
    // By its length: SQL Server's text holds a NUL inside a literal.
    const auto execDirect = [&] {
      return call([raw, w = wide] { return SQLExecDirectW(raw, const_cast<SQLWCHAR*>(Wide(*w)), static_cast<SQLINTEGER>(w->size())); });
    };
    SQLRETURN rc;
    if (!described) {
      // The columns first (the statement is parsed, not run); its text
      // columns known, the statement may name their collation.
      described = true;
      if (!SQL_SUCCEEDED(call([raw, w = wide] { return SQLPrepareW(raw, const_cast<SQLWCHAR*>(Wide(*w)), static_cast<SQLINTEGER>(w->size())); })))
        ThrowStatementError(raw, shownSql);
      // A statement the server cannot describe (no such table) fails here,
      // before it is run.
      const auto count = std::make_shared<SQLSMALLINT>(0);
      if (!SQL_SUCCEEDED(call([raw, count] { return SQLNumResultCols(raw, count.get()); }))) ThrowStatementError(raw, shownSql);
      const std::string run = collate(PostgreSqlTextTypes(raw, *count));
      if (run == sql) {
        rc = call([raw] { return SQLExecute(raw); });
      } else {
        wide = std::make_shared<std::u16string>(base::Utf8ToUtf16(run));  // and so when read again
        rc = execDirect();
      }
    } else {
      rc = execDirect();
    }
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) ThrowStatementError(raw, shownSql);
    SQLSMALLINT count = 0;
    SQLNumResultCols(raw, &count);
    if (count <= 0) throw DbError("SQL statement returns no columns (in: " + SqlExcerpt(shownSql) + ")");
    const size_t columns = static_cast<size_t>(count);
    readWhole.resize(columns);

    std::vector<Column>& cols = binding->cols;
    vcl::Owned<vcl::TDataSet> ds(new vcl::TDataSet());
    size_t rowBytes = 0;
    bool anyWhole = false;
    for (size_t c = 0; c < columns; ++c) {
      cols.push_back(Describe(raw, static_cast<SQLUSMALLINT>(c + 1), readWhole[c], textType_));
      ds->AddField(cols.back().name, FieldType(cols.back().read));
      // Columns after one read with SQLGetData are read with it too, as
      // every driver allows.
      cols.back().bound = !anyWhole && cols.back().width > 0;
      anyWhole = anyWhole || !cols.back().bound;
      if (cols.back().bound) rowBytes += static_cast<size_t>(cols.back().width) + sizeof(SQLLEN);
    }
    SQLULEN block = anyWhole ? 1 : std::clamp<SQLULEN>(kBlockBytes / std::max<size_t>(rowBytes, 1), 1, kMaxBlockRows);
    if (block > 1 && !SQL_SUCCEEDED(SQLSetStmtAttr(raw, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0)))
      block = 1;
    if (block > 1) SQLGetStmtAttr(raw, SQL_ATTR_ROW_ARRAY_SIZE, &block, 0, nullptr);
    SQLULEN& fetched = binding->fetched;
    std::vector<SQLUSMALLINT>& status = binding->status;
    status.resize(block);
    SQLSetStmtAttr(raw, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(raw, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLSetStmtAttr(raw, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
    for (size_t c = 0; c < columns; ++c) {
      Column& col = cols[c];
      const SQLLEN width = std::max<SQLLEN>(col.width, 16);
      col.buffer.resize(static_cast<size_t>(width) * (col.bound ? block : 1));
      col.indicator.resize(col.bound ? block : 1);
      if (col.bound &&
          !SQL_SUCCEEDED(SQLBindCol(raw, static_cast<SQLUSMALLINT>(c + 1), col.cType, col.buffer.data(), col.width, col.indicator.data())))
        ThrowStatementError(raw, shownSql);
    }

    std::string text;
    bool longer = false;  // a bound text was cut: read it whole next time
    int column = -1;      // for messages
    // One cell of `col` as the driver gave it.
    auto put = [&](int c, const Column& col, const char* cell, SQLLEN length) {
      if (length == SQL_NULL_DATA) return;  // AppendRecord left it Null
      switch (col.read) {
        case Read::Integer: {
          int64_t v;
          std::memcpy(&v, cell, sizeof v);
          ds->SetInteger(c, v);
          break;
        }
        case Read::Double: {
          double v;
          std::memcpy(&v, cell, sizeof v);
          ds->SetFloat(c, v);
          break;
        }
        case Read::Decimal:
          ds->SetText(c, std::string_view(cell, length < 0 ? std::strlen(cell) : std::min<size_t>(length, col.width - 1)));
          break;
        case Read::Timestamp: {
          SQL_TIMESTAMP_STRUCT t;
          std::memcpy(&t, cell, sizeof t);
          ds->SetText(c, TimestampText(t));
          break;
        }
        case Read::Text:
          if (col.cType == SQL_C_CHAR) {
            ds->SetText(c, std::string_view(cell, static_cast<size_t>(length)));
            break;
          }
          text.clear();
          AppendWide(text, cell, static_cast<size_t>(length) / sizeof(SQLWCHAR));
          ds->SetText(c, text);
      }
    };
    // A cell read with SQLGetData: a text in pieces, anything else at once.
    auto getWhole = [&](int c, Column& col) {
      SQLLEN length = 0;
      const SQLUSMALLINT index = static_cast<SQLUSMALLINT>(c + 1);
      if (col.read != Read::Text) {
        if (!SQL_SUCCEEDED(SQLGetData(raw, index, col.cType, col.buffer.data(), static_cast<SQLLEN>(col.buffer.size()), &length)))
          ThrowStatementError(raw, shownSql);
        put(c, col, col.buffer.data(), length);
        return;
      }
      // The pieces joined first: a surrogate pair may straddle two.
      std::u16string whole;
      SQLWCHAR piece[4096];
      for (;;) {
        rc = SQLGetData(raw, index, SQL_C_WCHAR, piece, sizeof piece, &length);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) ThrowStatementError(raw, shownSql);
        if (length == SQL_NULL_DATA) return;
        const size_t units = length == SQL_NO_TOTAL || length >= static_cast<SQLLEN>(sizeof piece)
                                 ? std::size(piece) - 1
                                 : static_cast<size_t>(length) / sizeof(SQLWCHAR);
        whole.append(reinterpret_cast<const char16_t*>(piece), units);
        if (rc == SQL_SUCCESS) break;
      }
      text.clear();
      AppendWide(text, whole.data(), whole.size());
      ds->SetText(c, text);
    };
    // The rows are read on the driver's thread, each block where the driver
    // wrote it; given up, the thread touches nothing of the query's past the
    // fetch it is in.
    const auto readRows = [&, raw, guard = rowsGuard]() -> SQLRETURN {
      for (;;) {
        const SQLRETURN fetchedRc = SQLFetch(raw);
        std::lock_guard lock(guard->mutex);
        if (guard->givenUp) return SQL_ERROR;
        if (stopped_) ThrowStatementError(nullptr, shownSql);
        if (fetchedRc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(fetchedRc)) ThrowStatementError(raw, shownSql);
        for (SQLULEN r = 0; r < fetched && !longer; ++r) {
          if (status[r] == SQL_ROW_ERROR) ThrowStatementError(raw, shownSql);
          ds->AppendRecord();
          for (size_t c = 0; c < columns; ++c) {
            Column& col = cols[c];
            column = static_cast<int>(c);
            if (!col.bound) {
              getWhole(column, col);
              continue;
            }
            const SQLLEN length = col.indicator[r];
            const SQLLEN terminator = col.cType == SQL_C_CHAR ? 1 : sizeof(SQLWCHAR);
            if (col.read == Read::Text && length != SQL_NULL_DATA && (length < 0 || length > col.width - terminator)) {
              readWhole[c] = longer = true;
              break;
            }
            put(column, col, col.buffer.data() + r * static_cast<size_t>(col.width), length);
          }
        }
        if (longer) break;
      }
      return SQL_SUCCESS;
    };
    try {
      call(readRows);
    } catch (const vcl::EPlatformError& e) {
      const std::string name = column >= 0 ? cols[static_cast<size_t>(column)].name : "?";
      throw DbError("column " + name + ": " + e.what() + " (in: " + SqlExcerpt(shownSql) + ")");
    }
    if (longer) continue;
    ds->Open();
    return ds;
  }
}

}  // namespace db
