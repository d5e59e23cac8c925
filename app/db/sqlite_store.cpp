#include "app/db/sqlite_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/textcolumn.h"
#include "platform/text.h"

namespace db {
namespace {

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

// ---- rows into the dataset ----

// One cell as SQLite gives it; a text points into SQLite's memory or into
// the memory of a held run (below).
struct CellValue {
  int type = SQLITE_NULL;
  int64_t i = 0;
  double d = 0;
  std::string_view s;
};

CellValue ReadCell(sqlite3_stmt* st, int c) {
  CellValue v;
  v.type = sqlite3_column_type(st, c);
  if (v.type == SQLITE_INTEGER) {
    v.i = sqlite3_column_int64(st, c);
  } else if (v.type == SQLITE_FLOAT) {
    v.d = sqlite3_column_double(st, c);
  } else if (v.type != SQLITE_NULL) {
    // Text first, then its length: the documented order that avoids a
    // conversion between the two calls.
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
    v.s = std::string_view(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
  }
  return v;
}

// One cell held while the types of computed columns are still unknown.
struct HeldCell {
  int type = SQLITE_NULL;
  int64_t i = 0;
  double d = 0;
  std::string s;
  HeldCell() = default;
  explicit HeldCell(const CellValue& v) : type(v.type), i(v.i), d(v.d), s(v.s) {}
  CellValue View() const { return {type, i, d, s}; }
};

// Fills a dataset with the rows in their final order. A column takes its
// declared type; a computed one the storage class of its first non-NULL
// value, so rows wait, copied, until every such type is known. What it
// needs of the statement it reads at once: it may fill on another thread
// than the one stepping the statement.
class DataSetFiller {
 public:
  explicit DataSetFiller(sqlite3_stmt* st) : columns_(sqlite3_column_count(st)), types_(static_cast<size_t>(columns_)) {
    for (int c = 0; c < columns_; ++c) {
      const char* name = sqlite3_column_name(st, c);
      names_.emplace_back(name ? name : "");
      types_[static_cast<size_t>(c)] = TypeFromDeclared(sqlite3_column_decltype(st, c));
      if (types_[static_cast<size_t>(c)] == vcl::TFieldType::ftUnknown) ++unknown_;
    }
    if (unknown_ == 0) Structure();
  }

  void Add(const CellValue* row) {
    if (structured_) return Write(row);
    held_.emplace_back(row, row + columns_);
    for (int c = 0; c < columns_; ++c) {
      vcl::TFieldType& t = types_[static_cast<size_t>(c)];
      if (t == vcl::TFieldType::ftUnknown && row[c].type != SQLITE_NULL) {
        t = TypeFromValue(row[c].type);
        --unknown_;
      }
    }
    if (unknown_ == 0) WriteHeld();
  }

  // Columns NULL in every row, or no rows: text fields.
  vcl::Owned<vcl::TDataSet> Finish() {
    if (!structured_) WriteHeld();
    ds_->Open();
    return std::move(ds_);
  }

  // The column being written, for messages; -1 before the first.
  int Column() const { return column_; }

 private:
  void Structure() {
    for (int c = 0; c < columns_; ++c) {
      const vcl::TFieldType t = types_[static_cast<size_t>(c)];
      ds_->AddField(names_[static_cast<size_t>(c)], t == vcl::TFieldType::ftUnknown ? vcl::TFieldType::ftString : t);
    }
    structured_ = true;
  }
  void WriteHeld() {
    Structure();
    std::vector<CellValue> row(static_cast<size_t>(columns_));
    for (const auto& held : held_) {
      for (int c = 0; c < columns_; ++c) row[static_cast<size_t>(c)] = held[static_cast<size_t>(c)].View();
      Write(row.data());
    }
    held_.clear();
  }
  void Write(const CellValue* row) {
    ds_->AppendRecord();
    for (int c = 0; c < columns_; ++c) {
      column_ = c;
      switch (row[c].type) {
        case SQLITE_NULL: break;  // AppendRecord left it Null
        case SQLITE_INTEGER: ds_->SetInteger(c, row[c].i); break;
        case SQLITE_FLOAT: ds_->SetFloat(c, row[c].d); break;
        default: ds_->SetText(c, row[c].s);
      }
    }
  }

  const int columns_;
  std::vector<std::string> names_;
  std::vector<vcl::TFieldType> types_;
  int unknown_ = 0;
  bool structured_ = false;
  int column_ = -1;
  std::vector<std::vector<HeldCell>> held_;
  vcl::Owned<vcl::TDataSet> ds_{new vcl::TDataSet()};
};

// ---- the store's own sort ----
//
// SQLite's sorter writes temporary files once a sort outgrows its share of
// the page cache, and sorts on helper threads only then: in memory it sorts
// on one thread. A top-level ORDER BY whose keys are all columns of the
// result ordered by zh (every ORDER BY the translation writes) is therefore
// taken off the SQL and done here, in memory.

// SQLite's order of values: NULL, then numbers by value, then text (by
// zh), then blobs.
int ClassOf(int type) {
  switch (type) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return 1;
    case SQLITE_TEXT: return 2;
    default: return 3;
  }
}

int Sign(bool less, bool greater) { return less ? -1 : (greater ? 1 : 0); }

int CompareNumbers(int ta, int64_t ia, double da, int tb, int64_t ib, double db) {
  if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) return Sign(ia < ib, ia > ib);
  // long double holds every 64-bit integer exactly.
  const long double a = ta == SQLITE_INTEGER ? static_cast<long double>(ia) : da;
  const long double b = tb == SQLITE_INTEGER ? static_cast<long double>(ib) : db;
  return Sign(a < b, a > b);
}

int CompareValues(const CellValue& a, const CellValue& b) {
  const int ca = ClassOf(a.type), cb = ClassOf(b.type);
  if (ca != cb) return Sign(ca < cb, ca > cb);
  switch (ca) {
    case 0: return 0;
    case 1: return CompareNumbers(a.type, a.i, a.d, b.type, b.i, b.d);
    case 2: return CompareZh(nullptr, static_cast<int>(a.s.size()), a.s.data(), static_cast<int>(b.s.size()), b.s.data());
    default: return a.s.compare(b.s);
  }
}

struct OrderKey {
  int column;
  bool descending;
};

// A top-level ORDER BY as written: each key a result column's name or
// position with COLLATE zh, and nothing after the keys (a LIMIT is
// SQLite's: it keeps only the first rows while it sorts).
struct OwnOrder {
  struct Term {
    std::string name;  // or
    int position = 0;  // 1-based
    bool descending = false;
  };
  std::string unsorted;  // the SQL up to its ORDER BY
  std::vector<Term> terms;
};

std::optional<OwnOrder> FindOwnOrder(std::string_view sql) {
  std::vector<Token> all;
  try {
    all = Tokenize(sql);
  } catch (const DbError&) {
    return std::nullopt;  // SQLite's own syntax: SQLite sorts
  }
  std::vector<const Token*> t;
  for (const Token& k : all)
    if (k.kind != TokenKind::Space && k.kind != TokenKind::Comment) t.push_back(&k);
  const auto is = [&](size_t i, TokenKind kind, const char* text) {
    return i < t.size() && t[i]->kind == kind && sqlite3_stricmp(t[i]->text.c_str(), text) == 0;
  };
  size_t orderAt = t.size();
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (is(i, TokenKind::Punct, "(")) ++depth;
    if (is(i, TokenKind::Punct, ")")) --depth;
    if (is(i, TokenKind::Punct, "`")) return std::nullopt;  // a name quoted SQLite's way, not read here
    if (depth == 0 && is(i, TokenKind::Word, "ORDER") && is(i + 1, TokenKind::Word, "BY")) orderAt = i;
  }
  if (orderAt == t.size()) return std::nullopt;
  OwnOrder order;
  for (size_t i = orderAt + 2;;) {
    if (i >= t.size()) return std::nullopt;
    OwnOrder::Term term;
    const Token& key = *t[i];
    const bool literal = key.kind == TokenKind::Word &&
                         (is(i, TokenKind::Word, "NULL") || is(i, TokenKind::Word, "TRUE") ||
                          is(i, TokenKind::Word, "FALSE") || sqlite3_strnicmp(key.text.c_str(), "CURRENT_", 8) == 0);
    if ((key.kind == TokenKind::Word && !literal) || key.kind == TokenKind::Quoted) {
      term.name = key.text;
    } else if (key.kind == TokenKind::Number && key.text.size() <= 6 &&
               key.text.find_first_not_of("0123456789") == std::string::npos) {
      term.position = std::stoi(key.text);
    } else {
      return std::nullopt;
    }
    if (!is(i + 1, TokenKind::Word, "COLLATE") || !(is(i + 2, TokenKind::Word, "zh") || is(i + 2, TokenKind::Quoted, "zh")))
      return std::nullopt;
    i += 3;
    if (is(i, TokenKind::Word, "ASC")) {
      ++i;
    } else if (is(i, TokenKind::Word, "DESC")) {
      term.descending = true;
      ++i;
    }
    order.terms.push_back(std::move(term));
    if (i == t.size() || (is(i, TokenKind::Punct, ";") && i + 1 == t.size())) break;
    if (!is(i, TokenKind::Punct, ",")) return std::nullopt;
    ++i;
  }
  order.unsorted = std::string(sql.substr(0, static_cast<size_t>(t[orderAt]->source.data() - sql.data())));
  return order;
}

// The keys on the result's columns, as SQLite reads them: a name is a
// column's (alias first, and any case); empty when a name is no column's
// or more than one's. A column a key names again adds nothing (its ties
// are equal on it).
std::vector<OrderKey> ResolveKeys(const OwnOrder& order, sqlite3_stmt* st) {
  const int columns = sqlite3_column_count(st);
  std::vector<OrderKey> keys;
  std::vector<bool> seen(static_cast<size_t>(columns));
  for (const OwnOrder::Term& term : order.terms) {
    int column = term.position - 1;
    if (term.position == 0) {
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_stricmp(sqlite3_column_name(st, c), term.name.c_str()) != 0) continue;
        if (column >= 0) return {};
        column = c;
      }
    }
    if (column < 0 || column >= columns) return {};
    if (seen[static_cast<size_t>(column)]) continue;
    seen[static_cast<size_t>(column)] = true;
    keys.push_back({column, term.descending});
  }
  return keys;
}

// Rows come from SQLite unsorted. Those that share the first key (a run)
// are held, then sorted and written to the dataset when the first key
// changes: when SQLite's plan reads the rows in the order of the first key
// (the report's sale dates, read through their index), one run is held
// while those before it are sorted and written on a thread of its own,
// beside SQLite's reading. A row that belongs before the held run means
// the plan reads them otherwise, and Add says so.
class RunSorter {
 public:
  RunSorter(std::vector<OrderKey> keys, int columns, size_t budget, DataSetFiller& out)
      : keys_(std::move(keys)),
        columns_(columns),
        budget_(budget),
        out_(out),
        isKey_([&] {
          std::vector<bool> is(static_cast<size_t>(columns));
          for (const OrderKey& key : keys_) is[static_cast<size_t>(key.column)] = true;
          return is;
        }()),
        ranks_(keys_.size()),
        worker_([this] { Work(); }) {}
  ~RunSorter() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ending_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  RunSorter(const RunSorter&) = delete;
  RunSorter& operator=(const RunSorter&) = delete;

  enum class Added { Held, OutOfOrder, TooLarge };
  // OutOfOrder also for a blob (SQLite sorts blobs); TooLarge when the run
  // is past the budget.
  Added Add(sqlite3_stmt* st) {
    const OrderKey& first = keys_.front();
    const CellValue key = ReadCell(st, first.column);
    if (filling_.rows > 0) {
      const int order = CompareValues(key, runKey_.View()) * (first.descending ? -1 : 1);
      if (order < 0) return Added::OutOfOrder;
      if (order > 0) HandOver();
    }
    if (filling_.rows == 0) runKey_ = HeldCell(key);
    for (int c = 0; c < columns_; ++c) {
      const CellValue v = ReadCell(st, c);
      Cell cell{v.type, {}};
      if (v.type == SQLITE_INTEGER) {
        cell.i = v.i;
      } else if (v.type == SQLITE_FLOAT) {
        cell.d = v.d;
      } else if (v.type == SQLITE_TEXT) {
        if (filling_.bytes.size() + v.s.size() > std::min<size_t>(budget_, UINT32_MAX)) return Added::TooLarge;
        cell.text = {static_cast<uint32_t>(filling_.bytes.size()), static_cast<uint32_t>(v.s.size())};
        filling_.bytes.append(v.s);
      } else if (v.type != SQLITE_NULL) {
        return Added::OutOfOrder;
      }
      filling_.cells.push_back(cell);
    }
    ++filling_.rows;
    return filling_.Bytes() > budget_ ? Added::TooLarge : Added::Held;
  }

  // Writes the last run and waits for the writing; rethrows its failure.
  void Finish() {
    HandOver();
    std::unique_lock<std::mutex> lock(lock_);
    written_.wait(lock, [&] { return handedBytes_ == 0 || failure_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Cell {
    int type;
    union {
      int64_t i;
      double d;
      struct {
        uint32_t start, size;  // in the run's bytes; the writer makes it
      } text;
      uint32_t id;  // a key's text: its id in its column's pool
    };
  };
  struct Run {
    std::vector<Cell> cells;  // the rows, one after another
    std::string bytes;        // their texts
    uint32_t rows = 0;
    size_t Bytes() const { return cells.capacity() * sizeof(Cell) + bytes.capacity(); }
  };

  // Gives the filled run to the writer; waits while the runs it has not
  // written yet take more than the budget.
  void HandOver() {
    if (filling_.rows == 0) return;
    std::unique_lock<std::mutex> lock(lock_);
    written_.wait(lock, [&] { return handedBytes_ + filling_.Bytes() <= budget_ || handedBytes_ == 0 || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    handedBytes_ += filling_.Bytes();
    const size_t capacity = filling_.cells.size();
    handed_.push_back(std::move(filling_));
    lock.unlock();
    changed_.notify_all();
    filling_ = Run();
    filling_.cells.reserve(capacity);
  }

  void Work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(lock_);
      changed_.wait(lock, [&] { return !handed_.empty() || ending_; });
      if (ending_) return;
      Run run = std::move(handed_.front());
      handed_.pop_front();
      lock.unlock();
      std::exception_ptr failure;
      try {
        Write(run);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      handedBytes_ -= run.Bytes();
      if (failure) failure_ = failure;
      lock.unlock();
      written_.notify_all();
      if (failure) return;
    }
  }

  // Sorts a run and writes it. A key's texts are pooled and put in zh
  // order once per distinct text, so that rows compare by their ranks.
  void Write(Run& run) {
    const auto at = [&](uint32_t row, int column) -> Cell& {
      return run.cells[size_t{row} * static_cast<size_t>(columns_) + static_cast<size_t>(column)];
    };
    const auto bytes = [&](const Cell& x) { return std::string_view(run.bytes).substr(x.text.start, x.text.size); };
    std::vector<base::TTextPool> texts(static_cast<size_t>(columns_));
    for (uint32_t r = 0; r < run.rows; ++r)
      for (const OrderKey& key : keys_) {
        Cell& x = at(r, key.column);
        if (x.type == SQLITE_TEXT) x.id = texts[static_cast<size_t>(key.column)].Intern(bytes(x));
      }
    for (size_t k = 0; k < keys_.size(); ++k) {
      const base::TTextPool& pool = texts[static_cast<size_t>(keys_[k].column)];
      std::vector<uint32_t> ids(pool.Size());
      std::iota(ids.begin(), ids.end(), 0u);
      const auto zh = [&](uint32_t a, uint32_t b) {
        const std::string_view x = pool.Get(a), y = pool.Get(b);
        return CompareZh(nullptr, static_cast<int>(x.size()), x.data(), static_cast<int>(y.size()), y.data());
      };
      std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return zh(a, b) < 0; });
      std::vector<uint32_t>& rank = ranks_[k];
      rank.assign(ids.size(), 0);
      for (size_t r = 1; r < ids.size(); ++r)
        rank[ids[r]] = zh(ids[r - 1], ids[r]) == 0 ? rank[ids[r - 1]] : static_cast<uint32_t>(r);
    }
    order_.resize(run.rows);
    std::iota(order_.begin(), order_.end(), 0u);
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
      for (size_t k = 0; k < keys_.size(); ++k) {
        const Cell &x = at(a, keys_[k].column), &y = at(b, keys_[k].column);
        const int ca = ClassOf(x.type), cb = ClassOf(y.type);
        int r = Sign(ca < cb, ca > cb);
        if (r == 0 && ca == 1) r = CompareNumbers(x.type, x.i, x.d, y.type, y.i, y.d);
        if (r == 0 && ca == 2) r = Sign(ranks_[k][x.id] < ranks_[k][y.id], ranks_[k][x.id] > ranks_[k][y.id]);
        if (r != 0) return keys_[k].descending ? r > 0 : r < 0;
      }
      return false;
    });
    std::vector<CellValue> row(static_cast<size_t>(columns_));
    for (const uint32_t r : order_) {
      for (int c = 0; c < columns_; ++c) {
        const Cell& x = at(r, c);
        CellValue& v = row[static_cast<size_t>(c)];
        v.type = x.type;
        if (x.type == SQLITE_INTEGER) v.i = x.i;
        if (x.type == SQLITE_FLOAT) v.d = x.d;
        if (x.type == SQLITE_TEXT) v.s = isKey_[static_cast<size_t>(c)] ? texts[static_cast<size_t>(c)].Get(x.id) : bytes(x);
      }
      out_.Add(row.data());
    }
  }

  const std::vector<OrderKey> keys_;
  const int columns_;
  const size_t budget_;
  DataSetFiller& out_;  // the writer's only
  std::vector<bool> isKey_;  // by column
  Run filling_;
  HeldCell runKey_;  // the first key of the run filling
  std::vector<std::vector<uint32_t>> ranks_;  // the writer's: by key, a text's place in zh order
  std::vector<uint32_t> order_;               // the writer's
  std::mutex lock_;
  std::condition_variable changed_, written_;
  std::deque<Run> handed_;  // runs for the writer
  size_t handedBytes_ = 0;  // what they take, with the one it writes
  bool ending_ = false;
  std::exception_ptr failure_;
  std::thread worker_;  // last: it starts once the rest is made
};

std::string TooLarge(size_t budget, std::string_view sql) {
  const std::string held = budget >= (size_t{1} << 20) ? std::to_string(budget >> 20) + " MiB" : std::to_string(budget >> 10) + " KiB";
  return "SQLite: the result is too large to sort in memory (more than " + held + "); narrow the query (in: " +
         SqlExcerpt(sql) + ")";
}

// Steps `st` to its end into a dataset, sorted by the store on `ownOrder`
// when given; null when the rows came in another order than its first
// key's. `fail` throws SQLite's error.
vcl::Owned<vcl::TDataSet> ReadRows(sqlite3_stmt* st, const std::vector<OrderKey>* ownOrder, size_t budget,
                                   const std::function<void()>& fail, std::string_view shownSql) {
  DataSetFiller filler(st);
  try {
    if (ownOrder) {
      RunSorter sorter(*ownOrder, sqlite3_column_count(st), budget, filler);
      for (int rc; (rc = sqlite3_step(st)) != SQLITE_DONE;) {
        if (rc != SQLITE_ROW) fail();
        const RunSorter::Added added = sorter.Add(st);
        if (added == RunSorter::Added::OutOfOrder) return nullptr;
        if (added == RunSorter::Added::TooLarge) throw DbError(TooLarge(budget, shownSql));
      }
      sorter.Finish();
    } else {
      std::vector<CellValue> row(static_cast<size_t>(sqlite3_column_count(st)));
      for (int rc; (rc = sqlite3_step(st)) != SQLITE_DONE;) {
        if (rc != SQLITE_ROW) fail();
        for (size_t c = 0; c < row.size(); ++c) row[c] = ReadCell(st, static_cast<int>(c));
        filler.Add(row.data());
      }
    }
  } catch (const vcl::EPlatformError& e) {
    const char* name = filler.Column() >= 0 ? sqlite3_column_name(st, filler.Column()) : nullptr;
    throw DbError(std::string("column ") + (name ? name : "?") + ": " + e.what() + " (in: " + SqlExcerpt(shownSql) + ")");
  }
  return filler.Finish();
}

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
  // Nothing is written beside the database: whatever SQLite sorts or
  // builds for a query stays in memory, within the sort budget (checked
  // with the timeout, every few thousand steps of the query). The page
  // cache stays at its default size.
  exec("PRAGMA temp_store = MEMORY");
  if (mode == Mode::ReadOnly) exec("PRAGMA query_only = 1");
  sqlite3_progress_handler(
      db_, 4096,
      [](void* self) -> int {
        auto* store = static_cast<SqliteStore*>(self);
        if (store->timeout_.count() > 0 && std::chrono::steady_clock::now() > store->deadline_) return 1;
        if (store->SortMemory() - store->memoryAtStart_ > static_cast<int64_t>(store->sortBudget_))
          store->overBudget_ = true;
        return store->overBudget_ ? 1 : 0;
      },
      this);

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

int64_t SqliteStore::SortMemory() const {
  int cache = 0, highest = 0;
  sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &cache, &highest, 0);
  return sqlite3_memory_used() - cache;
}

void SqliteStore::Fail(std::string_view sql) const {
  if (sqlite3_errcode(db_) == SQLITE_INTERRUPT && overBudget_) throw DbError(TooLarge(sortBudget_, sql));
  // Cancel called during the query: the interrupt is the user's, not the
  // timeout's.
  if (sqlite3_errcode(db_) == SQLITE_INTERRUPT && running_.Cancelled())
    throw QueryCancelled("SQLite: query cancelled (in: " + SqlExcerpt(sql) + ")");
  if (sqlite3_errcode(db_) == SQLITE_INTERRUPT && timeout_.count() > 0)
    throw QueryTimeout("SQLite: query cancelled after the statement timeout of " + std::to_string(timeout_.count()) +
                       " ms (in: " + SqlExcerpt(sql) + ")");
  throw DbError(std::string("SQLite error: ") + sqlite3_errmsg(db_) + " (in: " + SqlExcerpt(sql) + ")");
}

vcl::Owned<vcl::TDataSet> SqliteStore::OpenDataSet(std::string_view sql) {
  return OpenSqliteDataSet(Translate(sql, SqliteDialect()), sql);
}

void SqliteStore::Cancel() { running_.Cancel(); }

vcl::Owned<vcl::TDataSet> SqliteStore::OpenSqliteDataSet(std::string_view sqliteSql, std::string_view shownSql) {
  const RunningQuery::Scope running = running_.Start([this] { sqlite3_interrupt(db_); });
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  overBudget_ = false;
  const auto prepare = [&](std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail) != SQLITE_OK) Fail(shownSql);
    Stmt stmt(raw);
    if (!stmt) throw DbError("empty SQL statement");
    for (const char* end = sql.data() + sql.size(); tail && tail < end; ++tail) {
      // SQLite stops at a NUL as at the end: what follows would go unread.
      if (*tail == '\0') throw DbError("NUL character in the SQL text (in: " + SqlExcerpt(shownSql) + ")");
      if (!std::strchr(" \t\r\n\f\v", *tail))
        throw DbError("more than one SQL statement (in: " + SqlExcerpt(shownSql) + ")");
    }
    if (sqlite3_column_count(raw) == 0) throw DbError("SQL statement returns no columns (in: " + SqlExcerpt(shownSql) + ")");
    return stmt;
  };
  // The statement as given is prepared first: its errors are SQLite's own
  // whoever sorts.
  Stmt stmt = prepare(sqliteSql);
  const auto fail = [&] { Fail(shownSql); };
  memoryAtStart_ = SortMemory();
  if (std::optional<OwnOrder> order = FindOwnOrder(sqliteSql)) {
    Stmt unsorted = prepare(order->unsorted);
    std::vector<OrderKey> keys = ResolveKeys(*order, unsorted.get());
    if (!keys.empty()) {
      if (vcl::Owned<vcl::TDataSet> ds = ReadRows(unsorted.get(), &keys, sortBudget_, fail, shownSql)) return ds;
      // SQLite's plan gives the rows in another order: it sorts them.
    }
  }
  return ReadRows(stmt.get(), nullptr, sortBudget_, fail, shownSql);
}

}  // namespace db
