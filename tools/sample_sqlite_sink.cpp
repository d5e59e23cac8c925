// The sample into a new SQLite file.
#include <sqlite3.h>

#include <stdexcept>

#include "platform/base/atomic_file.h"
#include "tools/sample_sink.h"

namespace sampledb {
namespace {

// The whole load is one transaction on one connection: the constructor opens it and makes the
// tables, Commit ends it. At most one prepared insert is live at a time, between BeginTable and
// EndTable.
class SqliteSink : public SampleSink {
 public:
  SqliteSink(const std::string& path, bool replace)
      : file_(path, replace ? base::StagedFile::Existing::Replace : base::StagedFile::Existing::Refuse) {
    const std::string& tmp = file_.TemporaryPath();
    // Without SQLITE_OPEN_CREATE the open fails unless the staged file is already at its temporary
    // path.
    if (sqlite3_open_v2(tmp.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      // The message lives in the handle, so it is copied before the close; a failed open can still
      // leave a handle to close.
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("sample database: cannot create " + tmp + ": " + msg);
    }
    try {
      // Nothing to protect while the file is being made: no journal, no syncs.
      Exec("PRAGMA page_size = 4096; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
           "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -65536");
      Exec("BEGIN");
      Exec(std::string(SchemaOf("sqlite").tables));
    } catch (...) {
      // The destructor does not run when a constructor throws, so the handle is closed here.
      sqlite3_close(db_);
      throw;
    }
  }
  ~SqliteSink() override {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }

  void BeginTable(std::string_view name, size_t columns) override {
    std::string sql = "INSERT INTO " + std::string(name) + " VALUES (";
    for (size_t i = 0; i < columns; ++i) sql += i ? ", ?" : "?";
    sql += ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) Fail();
    columns_ = static_cast<int>(columns);
  }
  void Row(const Cell* cells) override {
    for (int i = 0; i < columns_; ++i) {
      const Cell& c = cells[i];
      switch (c.kind) {
        case Cell::Null: sqlite3_bind_null(insert_, i + 1); break;
        case Cell::Int: sqlite3_bind_int64(insert_, i + 1, c.i); break;
        case Cell::Real: sqlite3_bind_double(insert_, i + 1, c.d); break;
        // SQLITE_STATIC makes SQLite keep the pointer without copying; the step below uses the
        // text before Row returns.
        case Cell::Text: sqlite3_bind_text(insert_, i + 1, c.s.data(), static_cast<int>(c.s.size()), SQLITE_STATIC); break;
      }
    }
    if (sqlite3_step(insert_) != SQLITE_DONE) Fail();
    // A statement must be reset before it is bound again. Old bindings stay, but the next row
    // overwrites them all.
    sqlite3_reset(insert_);
  }
  void EndTable() override {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
  }
  void Commit() override {
    Exec(std::string(SchemaOf("sqlite").indexes));
    Exec("ANALYZE");
    Exec("COMMIT");
    // db_ is cleared only after a successful close, so on failure Fail can still read the message
    // and the destructor closes the handle.
    if (sqlite3_close(db_) != SQLITE_OK) Fail();
    db_ = nullptr;
    // Written without syncs: the publishing makes it durable first.
    file_.Publish();
  }

 private:
  [[noreturn]] void Fail() { throw std::runtime_error(std::string("sample database: ") + sqlite3_errmsg(db_)); }
  void Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(db_);
      sqlite3_free(err);
      throw std::runtime_error("sample database: " + msg);
    }
  }

  base::StagedFile file_;  // outlives the database's handle: the file is closed before it goes
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  int columns_ = 0;
};

}  // namespace

std::unique_ptr<SampleSink> OpenSqliteSink(const std::string& path, bool replace) {
  return std::make_unique<SqliteSink>(path, replace);
}

}  // namespace sampledb
