#include "app/db/postgresql_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/db/sql_translate.h"
#include "platform/text.h"

namespace db {

void PgFinish::operator()(pg_conn* c) const { PQfinish(c); }

namespace {

// libpq's messages end in a newline and continue on tab-indented lines.
std::string OneLine(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n' || c == '\t' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

std::string ResultMessage(const PGresult* r, pg_conn* c) {
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return OneLine(primary ? primary : PQerrorMessage(c));
}

// Type OIDs of the built-in types (pg_type.dat).
vcl::TFieldType FieldType(Oid type) {
  switch (type) {
    case 16: case 20: case 21: case 23: case 26: return vcl::TFieldType::ftInteger;
    case 700: case 701: return vcl::TFieldType::ftFloat;
    case 1700: return vcl::TFieldType::ftFMTBcd;  // numeric: its decimal text, exactly
    case 1082: case 1114: case 1184: return vcl::TFieldType::ftDateTime;
    default: return vcl::TFieldType::ftString;
  }
}

// One field of a COPY text row, its escapes undone into `buffer` when it
// has any.
std::string_view Unescape(std::string_view f, std::string& buffer) {
  if (f.find('\\') == std::string_view::npos) return f;
  buffer.clear();
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '\\' || i + 1 == f.size()) {
      buffer += f[i];
      continue;
    }
    char c = f[++i];
    switch (c) {
      case 'b': buffer += '\b'; break;
      case 'f': buffer += '\f'; break;
      case 'n': buffer += '\n'; break;
      case 'r': buffer += '\r'; break;
      case 't': buffer += '\t'; break;
      case 'v': buffer += '\v'; break;
      case 'x': {
        int v = 0, k = 0;
        for (; k < 2 && i + 1 < f.size() && std::isxdigit(static_cast<unsigned char>(f[i + 1])); ++k, ++i)
          v = v * 16 + (std::isdigit(static_cast<unsigned char>(f[i + 1])) ? f[i + 1] - '0' : (f[i + 1] | 0x20) - 'a' + 10);
        buffer += k ? static_cast<char>(v) : 'x';
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          int v = c - '0';
          for (int k = 0; k < 2 && i + 1 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '7'; ++k) v = v * 8 + (f[++i] - '0');
          buffer += static_cast<char>(v);
        } else {
          buffer += c;
        }
    }
  }
  return buffer;
}

// `cancelled`: Cancel was called during the query (a cancel is then the
// user's, not the statement timeout's).
[[noreturn]] void ThrowFailure(const PGresult* r, pg_conn* c, std::string_view shownSql, std::chrono::milliseconds timeout,
                               bool cancelled) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const bool stopped = state && std::string_view(state) == "57014";  // query_canceled
  if (stopped && cancelled) throw QueryCancelled("PostgreSQL: query cancelled (in: " + SqlExcerpt(shownSql) + ")");
  if (stopped && timeout.count() > 0)
    throw QueryTimeout("PostgreSQL: query cancelled after the statement timeout of " + std::to_string(timeout.count()) +
                       " ms (in: " + SqlExcerpt(shownSql) + ")");
  throw DbError("PostgreSQL error: " + ResultMessage(r, c) + " (in: " + SqlExcerpt(shownSql) + ")");
}

bool IsUri(std::string_view where) { return where.starts_with("postgresql://") || where.starts_with("postgres://"); }

// How long past the statement timeout the client waits for the server
// itself: the server's own cancel, and its message, come well within it.
constexpr std::chrono::seconds kClientGrace{2};

using Clock = std::chrono::steady_clock;
// How long the client waits for the server: until the statement's timeout
// and the grace have passed and, once the query is cancelled, for the grace
// alone, so that a server or a network that cannot answer holds neither
// the report nor the clerk who cancelled it.
class Deadline {
 public:
  Deadline() = default;  // no limit
  explicit Deadline(Clock::time_point at) : at_(at) {}
  Deadline(std::optional<Clock::time_point> at, const RunningQuery& running) : at_(at), running_(&running) {}

  std::optional<Clock::time_point> At() const {
    std::optional<Clock::time_point> at = at_;
    if (const auto cancelled = running_ ? running_->CancelledAt() : std::nullopt) {
      const Clock::time_point given = *cancelled + kClientGrace;
      if (!at || given < *at) at = given;
    }
    return at;
  }
  // A cancel may come while the client waits: it looks again this often.
  std::optional<std::chrono::milliseconds> Glance() const {
    if (!running_) return std::nullopt;
    return std::chrono::milliseconds(100);
  }

 private:
  std::optional<Clock::time_point> at_;
  const RunningQuery* running_ = nullptr;
};

// The server has sent nothing by the deadline.
struct NoAnswer {};

// Until the server has sent something (or the connection broke: libpq then
// says so on the next read).
void AwaitReadable(pg_conn* c, const Deadline& deadline) {
  pollfd p{PQsocket(c), POLLIN, 0};
  if (p.fd < 0) return;
  for (;;) {
    const std::optional<Clock::time_point> at = deadline.At();
    int64_t ms = -1;
    if (at) ms = std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()).count(), 0);
    if (const auto glance = deadline.Glance(); glance && (ms < 0 || ms > glance->count())) ms = glance->count();
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
    if (n > 0 || (n < 0 && errno != EINTR)) return;
    if (n == 0 && at && Clock::now() >= *at) throw NoAnswer{};
  }
}

// The results of the command sent last, as PQexec gives them: the last one,
// or the first failure; a COPY's start at once.
Result Exchange(pg_conn* c, const Deadline& deadline) {
  Result kept;
  for (;;) {
    while (PQisBusy(c)) {
      AwaitReadable(c, deadline);
      if (!PQconsumeInput(c)) break;
    }
    Result r(PQgetResult(c));
    if (!r) return kept;
    if (PQresultStatus(r.get()) == PGRES_COPY_OUT) return r;
    if (!kept || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) kept = std::move(r);
    if (PQstatus(c) == CONNECTION_BAD) return kept;
  }
}

// The next row of a COPY: > 0 its length, -1 the end, -2 a failure.
int NextCopyRow(pg_conn* c, char** row, const Deadline& deadline) {
  for (;;) {
    const int n = PQgetCopyData(c, row, 1);
    if (n != 0) return n;
    AwaitReadable(c, deadline);
    if (!PQconsumeInput(c)) {
      const int m = PQgetCopyData(c, row, 1);
      return m != 0 ? m : -2;
    }
  }
}

}  // namespace

namespace {

struct ConninfoFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoFree>;

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// `word` stands in `where` as a key: a word of its own followed by '='.
bool NamesAKey(std::string_view where, const std::string& word) {
  if (word.empty() || word.find_first_of(" \t\n\r'\"\\=") != std::string::npos) return false;
  for (size_t at = where.find(word); at != std::string_view::npos; at = where.find(word, at + 1)) {
    size_t after = at + word.size();
    while (after < where.size() && IsBlank(where[after])) ++after;
    const bool startsWord = at == 0 || IsBlank(where[at - 1]) || where[at - 1] == '?' || where[at - 1] == '&';
    if (startsWord && after < where.size() && where[after] == '=') return true;
  }
  return false;
}

// libpq's reading of `where`: null when it cannot read it, with its reason
// in `why`. The reason quotes only what names a key of `where` ("key =")
// and single marks ("="): the rest may be a piece of the password.
Conninfo Parse(std::string_view where, std::string* why = nullptr) {
  char* err = nullptr;
  Conninfo options(PQconninfoParse(std::string(where).c_str(), &err));
  if (!options && why) {
    const std::string message = OneLine(err ? err : "out of memory");
    why->clear();
    for (size_t i = 0; i < message.size();) {
      const size_t open = message.find('"', i), close = open == std::string::npos ? open : message.find('"', open + 1);
      if (close == std::string::npos) {
        *why += message.substr(i);
        break;
      }
      const std::string quoted = message.substr(open + 1, close - open - 1);
      const bool isKey = NamesAKey(where, quoted) || (quoted.size() == 1 && std::ispunct(static_cast<unsigned char>(quoted[0])));
      *why += message.substr(i, open - i) + (isKey ? "\"" + quoted + "\"" : std::string("\"...\""));
      i = close + 1;
    }
  }
  PQfreemem(err);
  return options;
}

std::string OptionValue(const Conninfo& options, std::string_view key) {
  for (const PQconninfoOption* o = options.get(); o && o->keyword; ++o)
    if (key == o->keyword && o->val) return o->val;
  return {};
}

// The URI or keyword string as written, with the password's place holding
// "***" (libpq reads it back so, or the masking is not trusted).
std::string MaskAsWritten(const std::string& s) {
  if (IsUri(s)) {
    std::string out = s;
    // postgresql://user:password@host/db?password=...
    size_t start = out.find("://") + 3;
    size_t end = out.find_first_of("/?", start);
    if (end == std::string::npos) end = out.size();
    size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= start) {
      size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
    for (size_t q = out.find('?'); q != std::string::npos && q < out.size();) {
      size_t next = out.find('&', q + 1);
      size_t stop = next == std::string::npos ? out.size() : next;
      if (out.compare(q + 1, 9, "password=") == 0) out.replace(q + 10, stop - q - 10, "***");
      q = out.find('&', q + 1);
    }
    return out;
  }
  // key = value pairs apart by any blank; a value is a word or '...' with
  // \' and \\ inside.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t keyStart = i;
    while (i < s.size() && s[i] != '=' && !IsBlank(s[i])) ++i;
    std::string key = s.substr(keyStart, i - keyStart);
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') {
      out += s.substr(keyStart, i - keyStart);
      continue;
    }
    ++i;
    while (i < s.size() && IsBlank(s[i])) ++i;
    size_t valueStart = i;
    if (i < s.size() && s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i)
        if (s[i] == '\\') ++i;
      if (i < s.size()) ++i;
    } else {
      while (i < s.size() && !IsBlank(s[i])) ++i;
    }
    out += key + "=" + (key == "password" ? std::string("***") : s.substr(valueStart, i - valueStart));
    while (i < s.size() && IsBlank(s[i])) out += ' ', ++i;
  }
  return out;
}

// libpq's message about `where` with its password and `where` itself masked.
std::string MaskMessage(std::string message, const std::string& where) {
  auto replaceAll = [&message](const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t at = message.find(what); at != std::string::npos; at = message.find(what, at + with.size()))
      message.replace(at, what.size(), with);
  };
  replaceAll(where, MaskPostgreSqlPassword(where));
  if (Conninfo options = Parse(where)) replaceAll(OptionValue(options, "password"), "***");
  return message;
}

}  // namespace

bool IsPostgreSqlKeywordString(std::string_view where) {
  // What libpq reads, or what starts as a keyword string does ("key =")
  // and then is refused by libpq: its reason is then said, not the string.
  if (where.find('=') == std::string_view::npos) return false;
  if (Parse(where)) return true;
  size_t i = 0;
  while (i < where.size() && IsBlank(where[i])) ++i;
  const size_t key = i;
  while (i < where.size() && (std::isalnum(static_cast<unsigned char>(where[i])) || where[i] == '_')) ++i;
  if (i == key) return false;
  while (i < where.size() && IsBlank(where[i])) ++i;
  return i < where.size() && where[i] == '=';
}

std::string MaskPostgreSqlPassword(std::string_view where) {
  const std::string s(where);
  const Conninfo options = Parse(s);
  if (!options) return IsUri(s) ? "(a PostgreSQL URI that libpq cannot read)" : "(a connection string that libpq cannot read)";
  if (OptionValue(options, "password").empty()) return s;
  std::string masked = MaskAsWritten(s);
  if (const Conninfo again = Parse(masked); again && OptionValue(again, "password") == "***") return masked;
  // Written in a way the masking above does not follow (a percent-encoded
  // key ...): what libpq read, but the password.
  std::string out;
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
    if (!o->val) continue;
    out += (out.empty() ? "" : " ") + std::string(o->keyword) + "=" +
           (std::string_view(o->keyword) == "password" ? std::string("***") : vcl::QuotedStr(o->val));
  }
  return out;
}

std::string PgMessage(pg_conn* c) { return OneLine(PQerrorMessage(c)); }

PgConnection ConnectPostgreSql(const std::string& where, const std::string& database) {
  if (std::string why; !Parse(where, &why)) throw DbError("cannot read the PostgreSQL connection string: " + why);
  // Defaults first: what `where` says overrides them, `database` last.
  // Keepalives find a peer that is gone (a dead network, a machine that
  // stopped) within about a minute of silence.
  std::vector<const char*> keys = {"connect_timeout", "fallback_application_name", "keepalives", "keepalives_idle",
                                   "keepalives_interval", "keepalives_count", "dbname"};
  std::vector<const char*> values = {"10", "ticket-host", "1", "30", "10", "3", where.c_str()};
  keys.push_back("client_encoding");
  values.push_back("UTF8");
  if (!database.empty()) {
    keys.push_back("dbname");
    values.push_back(database.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PgConnection c(PQconnectdbParams(keys.data(), values.data(), 1));
  if (!c) throw DbError("cannot connect to PostgreSQL " + MaskPassword(where) + ": out of memory");
  if (PQstatus(c.get()) != CONNECTION_OK)
    throw DbError("cannot connect to PostgreSQL " + MaskPassword(where) + ": " + MaskMessage(PgMessage(c.get()), where));
  return c;
}

// How long the session's own commands (its settings) may wait for the
// server: as long as a connect may.
constexpr std::chrono::seconds kSessionAnswer{10};

void PgExec(pg_conn* c, const std::string& sql) {
  Result r;
  try {
    r = PQsendQuery(c, sql.c_str()) ? Exchange(c, Deadline(Clock::now() + kSessionAnswer)) : nullptr;
  } catch (const NoAnswer&) {
    throw DbError("PostgreSQL: no answer within " + std::to_string(kSessionAnswer.count()) +
                  " s to the session's settings (in: " + SqlExcerpt(sql) + ")");
  }
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK && PQresultStatus(r.get()) != PGRES_TUPLES_OK)
    throw DbError("PostgreSQL error: " + ResultMessage(r.get(), c) + " (in: " + SqlExcerpt(sql) + ")");
}

PostgreSqlStore::PostgreSqlStore(const std::string& where, const StoreOptions& options)
    : where_(where), options_(options), conn_(ConnectPostgreSql(where)) {
  SetUpSession();
  const NativeQuery query = [this](const std::string& sql, std::string_view shownSql) {
    return OpenNativeDataSet(sql, shownSql);
  };
  names_ = PostgreSqlNames(query);
  collation_ = PostgreSqlPinyinCollation(query, Shown());
}

void PostgreSqlStore::SetUpSession() {
  // On a server whose default is off, a backslash in a literal would escape.
  PgExec(conn_.get(),
         "SET standard_conforming_strings = on; SET DateStyle = 'ISO, YMD'; SET default_transaction_read_only = on; "
         "SET statement_timeout = " +
             std::to_string(options_.statementTimeout.count()));
}

void PostgreSqlStore::Reconnect() {
  if (!conn_) {  // closed after a query that got no answer
    conn_ = ConnectPostgreSql(where_);
  } else {
    PQreset(conn_.get());
    if (PQstatus(conn_.get()) != CONNECTION_OK)
      throw DbError("lost the connection to PostgreSQL " + Shown() + ": " + MaskMessage(PgMessage(conn_.get()), where_));
  }
  try {
    SetUpSession();  // a new server process starts from the database's defaults
  } catch (const DbError&) {
    conn_.reset();  // a session half set up is never used: the next query connects again
    throw;
  }
}

PostgreSqlStore::~PostgreSqlStore() = default;

std::string PostgreSqlStore::Shown() const { return MaskPassword(where_); }

void PostgreSqlStore::Cancel() { running_.Cancel(); }

vcl::Owned<vcl::TDataSet> PostgreSqlStore::OpenDataSet(std::string_view sql) {
  // Translated again once the result's text columns are known, so that they
  // order by pinyin whatever the database's collation.
  Collate collate;
  if (!collation_.empty())
    collate = [&](const std::vector<std::string>& textTypes) {
      const ResultCollation collation{collation_, textTypes};
      return Translate(sql, PostgreSqlDialect(), &names_, &collation);
    };
  return Open(Translate(sql, PostgreSqlDialect(), &names_), sql, collate);
}

namespace {
// The connection was found broken before the statement was parsed.
struct LostBeforeStart {};
}  // namespace

vcl::Owned<vcl::TDataSet> PostgreSqlStore::OpenNativeDataSet(const std::string& sql, std::string_view shownSql) {
  return Open(sql, shownSql, nullptr);
}

vcl::Owned<vcl::TDataSet> PostgreSqlStore::Open(const std::string& sql, std::string_view shownSql, const Collate& collate) {
  // A server restarted since the last query: the connection is made again,
  // once, and the statement sent on it (the session only reads, so nothing
  // is done twice).
  if (PQstatus(conn_.get()) != CONNECTION_OK) Reconnect();
  try {
    try {
      return Run(sql, shownSql, true, collate);
    } catch (const LostBeforeStart&) {
      Reconnect();
      return Run(sql, shownSql, false, collate);
    }
  } catch (const NoAnswer&) {
    // Asked to stop, then left: the next query connects again. The request
    // goes on a thread of its own, waited for a moment only: a network that
    // is gone may hold it for minutes.
    if (PGcancel* stop = PQgetCancel(conn_.get())) {
      auto sent = std::make_shared<std::promise<void>>();
      std::future<void> done = sent->get_future();
      std::thread([stop, sent] {
        char error[256];
        PQcancel(stop, error, sizeof error);
        PQfreeCancel(stop);
        sent->set_value();
      }).detach();
      done.wait_for(kClientGrace / 2);
    }
    PQsetnonblocking(conn_.get(), 1);  // nor is the goodbye waited for
    conn_.reset();
    if (running_.Cancelled()) throw QueryCancelled("PostgreSQL: query cancelled, the connection closed (in: " + SqlExcerpt(shownSql) + ")");
    throw QueryTimeout("PostgreSQL: no answer within the statement timeout of " +
                       std::to_string(options_.statementTimeout.count()) + " ms and " + std::to_string(kClientGrace.count()) +
                       " s more: the query was cancelled and the connection closed (in: " + SqlExcerpt(shownSql) + ")");
  }
}

vcl::Owned<vcl::TDataSet> PostgreSqlStore::Run(const std::string& sql, std::string_view shownSql, bool mayReconnect,
                                               const Collate& collate) {
  pg_conn* c = conn_.get();
  // The server enforces the statement timeout; the client too, a little
  // later, for a server that cannot (frozen, or cut off by the network).
  const Deadline deadline(options_.statementTimeout.count() > 0
                              ? std::optional(Clock::now() + options_.statementTimeout + kClientGrace)
                              : std::nullopt,
                          running_);
  // Made for this connection as it is now (a reset gives it another
  // server process). The request connects to the server anew, which a
  // network that is gone holds for minutes: it goes on a thread of its own,
  // one at a time, and the canceller never waits for it. A request that
  // fails leaves the query running, for its deadline to end.
  struct CancelRequest {
    explicit CancelRequest(PGcancel* c) : cancel(c, PQfreeCancel) {}
    const std::unique_ptr<PGcancel, void (*)(PGcancel*)> cancel;
    std::atomic<bool> sending{false};
  };
  const auto request = std::make_shared<CancelRequest>(PQgetCancel(c));
  const RunningQuery::Scope running = running_.Start([request] {
    if (!request->cancel || request->sending.exchange(true)) return;
    std::thread([request] {
      char error[256];
      PQcancel(request->cancel.get(), error, sizeof error);
      request->sending = false;
    }).detach();
  });
  auto fail = [&](const PGresult* r) { ThrowFailure(r, c, shownSql, options_.statementTimeout, running_.Cancelled()); };

  // The columns first (the statement is parsed, not run), then the rows.
  Result prepared(PQsendPrepare(c, "", sql.c_str(), 0, nullptr) ? Exchange(c, deadline) : nullptr);
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    if (mayReconnect && PQstatus(c) == CONNECTION_BAD && !running_.Cancelled()) throw LostBeforeStart{};
    fail(prepared.get());
  }
  Result described(PQsendDescribePrepared(c, "") ? Exchange(c, deadline) : nullptr);
  if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) fail(described.get());
  const int columns = PQnfields(described.get());
  if (columns == 0) throw DbError("SQL statement returns no columns (in: " + SqlExcerpt(shownSql) + ")");

  vcl::Owned<vcl::TDataSet> ds(new vcl::TDataSet());
  std::vector<vcl::TFieldType> types(static_cast<size_t>(columns));
  std::vector<bool> isBool(static_cast<size_t>(columns));
  std::vector<std::string> textTypes(static_cast<size_t>(columns));
  for (int k = 0; k < columns; ++k) {
    Oid oid = PQftype(described.get(), k);
    types[static_cast<size_t>(k)] = FieldType(oid);
    isBool[static_cast<size_t>(k)] = oid == 16;
    if (oid == 25 || oid == 1043) textTypes[static_cast<size_t>(k)] = "text";  // text, varchar(n)
    if (oid == 1042) textTypes[static_cast<size_t>(k)] = "bpchar";             // char(n)
    ds->AddField(PQfname(described.get(), k), types[static_cast<size_t>(k)]);
  }
  // Its text columns known, the statement may name their collation.
  const std::string run = collate ? collate(textTypes) : sql;

  Result copy(PQsendQuery(c, ("COPY (" + run + ") TO STDOUT").c_str()) ? Exchange(c, deadline) : nullptr);
  if (PQresultStatus(copy.get()) != PGRES_COPY_OUT) fail(copy.get());
  copy.reset();
  std::string buffer;
  int column = -1;
  auto drain = [&] {
    char* row = nullptr;
    while (NextCopyRow(c, &row, deadline) > 0) PQfreemem(row);
    while (Result r = Exchange(c, deadline)) {
    }
  };
  try {
    for (;;) {
      char* row = nullptr;
      int n = NextCopyRow(c, &row, deadline);
      if (n < 0) break;
      std::unique_ptr<char, void (*)(void*)> owned(row, PQfreemem);
      std::string_view line(row, static_cast<size_t>(n));
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      ds->AppendRecord();
      size_t start = 0;
      for (column = 0; column < columns; ++column) {
        size_t tab = line.find('\t', start);
        size_t end = tab == std::string_view::npos ? line.size() : tab;
        std::string_view f = line.substr(start, end - start);
        start = end + 1;
        if (f == "\\N") continue;  // AppendRecord left it Null
        switch (types[static_cast<size_t>(column)]) {
          case vcl::TFieldType::ftInteger: {
            int64_t v = 0;
            if (isBool[static_cast<size_t>(column)]) {
              v = f == "t" ? 1 : 0;
            } else if (auto r = std::from_chars(f.data(), f.data() + f.size(), v); r.ec != std::errc() || r.ptr != f.data() + f.size()) {
              throw vcl::EPlatformError("'" + std::string(f) + "' is not a whole number");
            }
            ds->SetInteger(column, v);
            break;
          }
          case vcl::TFieldType::ftFloat:
          case vcl::TFieldType::ftFMTBcd:
            // The number's text, read once (a numeric's exactly; NaN or one
            // past 38 digits is refused, naming its column).
            ds->SetText(column, f);
            break;
          default: ds->SetText(column, Unescape(f, buffer));
        }
      }
    }
    {
      Result end = Exchange(c, deadline);
      if (PQresultStatus(end.get()) != PGRES_COMMAND_OK) fail(end.get());
    }
    drain();
  } catch (const vcl::EPlatformError& e) {
    drain();
    const char* name = column >= 0 && column < columns ? PQfname(described.get(), column) : "?";
    throw DbError(std::string("column ") + name + ": " + e.what() + " (in: " + SqlExcerpt(shownSql) + ")");
  } catch (const NoAnswer&) {
    throw;
  } catch (...) {
    drain();
    throw;
  }
  ds->Open();
  return ds;
}

}  // namespace db
