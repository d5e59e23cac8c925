#include "app/db/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace db {
namespace {

[[noreturn]] void Fail(sqlite3* db, std::string_view sql) {
  throw DbError(std::string("SQLite error: ") + sqlite3_errmsg(db) + " (in: " + SqlExcerpt(sql) + ")");
}

struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// ---- SQL Server LIKE ----

constexpr char32_t kBadByte = 0x110000;  // invalid UTF-8 bytes stay distinct

std::vector<char32_t> Decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(kBadByte + c);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

char32_t Fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

struct PatternItem {
  enum Kind { Literal, AnyOne, AnyRun, Class, Never };
  explicit PatternItem(Kind k, char32_t c = 0) : kind(k), ch(c) {}
  Kind kind;
  char32_t ch;
  bool negate = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool Matches(char32_t c) const {
    c = Fold(c);
    switch (kind) {
      case Literal: return c == ch;
      case AnyOne: return true;
      case Class: {
        bool in = false;
        for (auto [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
        return in != negate;
      }
      default: return false;
    }
  }
};

std::vector<PatternItem> ParsePattern(const std::vector<char32_t>& p, char32_t escape) {
  std::vector<PatternItem> items;
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (escape && c == escape) {
      // The escape character makes the next one literal; at the end it
      // leaves a pattern nothing matches.
      if (++i == p.size()) return {PatternItem(PatternItem::Never)};
      items.push_back(PatternItem(PatternItem::Literal, Fold(p[i])));
    } else if (c == '%') {
      if (items.empty() || items.back().kind != PatternItem::AnyRun) items.push_back(PatternItem(PatternItem::AnyRun));
    } else if (c == '_') {
      items.push_back(PatternItem(PatternItem::AnyOne));
    } else if (c == '[') {
      size_t close = i + 1;
      while (close < p.size() && p[close] != ']') ++close;
      if (close == p.size()) return {PatternItem(PatternItem::Never)};
      PatternItem cls{PatternItem::Class};
      size_t k = i + 1;
      if (k < close && p[k] == '^' && k + 1 < close) {
        cls.negate = true;
        ++k;
      }
      for (; k < close; ++k) {
        if (k + 2 < close && p[k + 1] == '-') {
          char32_t lo = Fold(p[k]), hi = Fold(p[k + 2]);
          cls.ranges.emplace_back(lo, hi);
          k += 2;
        } else {
          cls.ranges.emplace_back(Fold(p[k]), Fold(p[k]));
        }
      }
      items.push_back(std::move(cls));
      i = close;
    } else {
      items.push_back(PatternItem(PatternItem::Literal, Fold(c)));
    }
  }
  return items;
}

bool Match(const std::vector<PatternItem>& items, const std::vector<char32_t>& v) {
  // Single-character items and runs: greedy with one backtrack point.
  size_t pi = 0, vi = 0, starP = SIZE_MAX, starV = 0;
  while (vi < v.size()) {
    if (pi < items.size() && items[pi].kind == PatternItem::AnyRun) {
      starP = pi++;
      starV = vi;
    } else if (pi < items.size() && items[pi].Matches(v[vi])) {
      ++pi;
      ++vi;
    } else if (starP != SIZE_MAX) {
      pi = starP + 1;
      vi = ++starV;
    } else {
      return false;
    }
  }
  while (pi < items.size() && items[pi].kind == PatternItem::AnyRun) ++pi;
  return pi == items.size();
}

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
    std::vector<char32_t> e = Decode(ValueText(argv[2]));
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

// One cell held while the types of computed columns are still unknown.
struct HeldCell {
  int type = SQLITE_NULL;
  int64_t i = 0;
  double d = 0;
  std::string s;
};

}  // namespace

bool SqlServerLike(std::string_view value, std::string_view pattern, char32_t escape) {
  return Match(ParsePattern(Decode(pattern), escape), Decode(value));
}

SqliteStore::SqliteStore(const std::string& path, Mode mode) : path_(path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw DbError("database file not found: " + path);
  if (!S_ISREG(st.st_mode)) throw DbError("database path is not a file: " + path);
  if (st.st_size == 0) throw DbError("database file is empty, not a SQLite database: " + path);

  int flags = SQLITE_OPEN_NOMUTEX | (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("cannot open database " + path + ": " + msg);
  }
  sqlite3_extended_result_codes(db_, 1);

  auto exec = [&](const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      int code = sqlite3_extended_errcode(db_);
      sqlite3_close(db_);
      db_ = nullptr;
      if (code == SQLITE_NOTADB) throw DbError("not a SQLite database: " + path + " (" + msg + ")");
      throw DbError("cannot open database " + path + ": " + msg);
    }
  };
  // SQLite reads the header lazily; reading the schema finds a foreign or
  // damaged file now rather than at the first report.
  exec("SELECT count(*) FROM sqlite_schema");
  // Big sorts (a report's ORDER BY) use helper threads. The page cache
  // stays at its default size: the sorter's in-memory share grows with it,
  // and a 16 MB cache let it hold a whole million-line result (100 MB) for
  // no gain in speed.
  exec("PRAGMA threads = 4");
  if (mode == Mode::ReadOnly) exec("PRAGMA query_only = 1");

  for (int argc : {2, 3}) {
    rc = sqlite3_create_function_v2(db_, "like", argc, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, LikeFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError("cannot install LIKE on " + path + ": " + msg);
    }
  }
}

SqliteStore::~SqliteStore() { sqlite3_close_v2(db_); }

vcl::Owned<vcl::TDataSet> SqliteStore::OpenDataSet(std::string_view sql) {
  return OpenSqliteDataSet(TranslateToSqlite(sql), sql);
}

vcl::Owned<vcl::TDataSet> SqliteStore::OpenSqliteDataSet(std::string_view sqliteSql, std::string_view shownSql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, sqliteSql.data(), static_cast<int>(sqliteSql.size()), 0, &raw, &tail) != SQLITE_OK)
    Fail(db_, shownSql);
  Stmt stmt(raw);
  if (!stmt) throw DbError("empty SQL statement");
  for (const char* end = sqliteSql.data() + sqliteSql.size(); tail && tail < end; ++tail)
    if (!std::strchr(" \t\r\n\f\v", *tail)) throw DbError("more than one SQL statement (in: " + SqlExcerpt(shownSql) + ")");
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
      if (rc != SQLITE_ROW) Fail(db_, shownSql);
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
