// The sample into a PostgreSQL database, through COPY, in one transaction.
#include <libpq-fe.h>

#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/db/postgresql_store.h"
#include "app/db/sql_translate.h"
#include "platform/text.h"
#include "tools/sample_sink.h"

namespace sampledb {
namespace {

// The database a connection string names, or "" when it names none.
std::string DatabaseOf(const std::string& where) {
  char* err = nullptr;
  // A string that does not parse yields null, so the loop is skipped and the name stays empty.
  PQconninfoOption* options = PQconninfoParse(where.c_str(), &err);
  PQfreemem(err);
  std::string name;
  for (PQconninfoOption* o = options; o && o->keyword; ++o)
    if (std::string_view(o->keyword) == "dbname" && o->val) name = o->val;
  PQconninfoFree(options);
  return name;
}

// Check refuses a database holding any of these in its current schema, so the list has to keep up
// with the tables of the PostgreSQL schema.
constexpr std::string_view kTables[] = {"Sys_Area", "Sys_PayType", "Sys_Operator", "Clt_GuideInfo",
                                        "Sys_TicketModelGroup", "Sys_TicketModel", "Sys_DictDetail",
                                        "Clt_ClientInfo", "Tkt_TradeMain", "Tkt_TradeDetail"};

// Holds one transaction from the constructor, which creates the tables, to Commit. In between,
// tables are loaded one after another as BeginTable, Row calls, EndTable, since a connection in
// COPY takes no other command. Destroyed before Commit, it rolls back and drops a database it
// created itself.
class PostgreSqlSink : public SampleSink {
 public:
  explicit PostgreSqlSink(const std::string& where) : where_(where), name_(DatabaseOf(where)) {
    try {
      conn_ = db::ConnectPostgreSql(where);
    } catch (const db::DbError& e) {
      // Just a missing database is handled here; other connection failures are thrown on, as is
      // the case where no name is known to create.
      if (name_.empty() || std::string(e.what()).find("database \"" + name_ + "\" does not exist") == std::string::npos)
        throw;
      // A database of its own, ordering text as the report's users expect.
      db::PgConnection maintenance = db::ConnectPostgreSql(where, "postgres");
      // template0 allows an encoding and locale unlike the server's defaults. CREATE DATABASE
      // cannot run inside a transaction, so it comes before BEGIN.
      db::PgExec(maintenance.get(), "CREATE DATABASE " + db::QuoteIdentifier(name_) +
                                        " TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'zh'"
                                        " LOCALE 'C.UTF-8'");
      created_ = true;
      conn_ = db::ConnectPostgreSql(where);
    }
    // Must precede the schema below, or it would find the tables this sink has just created.
    Check();
    db::PgExec(conn_.get(), "SET standard_conforming_strings = on; SET DateStyle = 'ISO, YMD'; BEGIN");
    db::PgExec(conn_.get(), std::string(SchemaOf("postgresql").tables));
  }

  ~PostgreSqlSink() override {
    if (committed_) return;
    // An error message here makes the server fail the COPY instead of keeping its rows; the
    // results must then be read to the end before ROLLBACK can be sent.
    if (copying_) PQputCopyEnd(conn_.get(), "sample not complete");
    while (PGresult* r = PQgetResult(conn_.get())) PQclear(r);
    PQclear(PQexec(conn_.get(), "ROLLBACK"));
    if (created_) {
      // A database with an open session cannot be dropped, so this connection closes first.
      conn_.reset();
      try {
        db::PgConnection maintenance = db::ConnectPostgreSql(where_, "postgres");
        db::PgExec(maintenance.get(), "DROP DATABASE IF EXISTS " + db::QuoteIdentifier(name_));
      } catch (const std::exception&) {
      }
    }
  }

  void BeginTable(std::string_view name, size_t columns) override {
    tables_.push_back(db::QuoteIdentifier(name));
    // COPY names no columns, so cells must come in the table's own column order.
    PGresult* r = PQexec(conn_.get(), ("COPY " + tables_.back() + " FROM STDIN").c_str());
    bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!ok) Fail();
    copying_ = true;
    columns_ = columns;
  }

  // Encodes one row in COPY's text format: the cells 5, null and a-tab-b become 5, tab, \N, tab,
  // a\tb, newline.
  void Row(const Cell* cells) override {
    for (size_t i = 0; i < columns_; ++i) {
      if (i) buffer_ += '\t';
      const Cell& c = cells[i];
      // Large enough for either conversion: an int64_t takes at most 20 characters, the shortest
      // exact form of a double at most 24.
      char num[32];
      switch (c.kind) {
        case Cell::Null: buffer_ += "\\N"; break;
        case Cell::Int: buffer_.append(num, std::to_chars(num, num + sizeof num, c.i).ptr); break;
        case Cell::Real: buffer_.append(num, std::to_chars(num, num + sizeof num, c.d).ptr); break;
        case Cell::Text:
          // Raw, these characters would end a column or row or start an escape; a text of \N goes
          // out as \\N and so is not read as null.
          for (char ch : c.s) {
            switch (ch) {
              case '\\': buffer_ += "\\\\"; break;
              case '\t': buffer_ += "\\t"; break;
              case '\n': buffer_ += "\\n"; break;
              case '\r': buffer_ += "\\r"; break;
              default: buffer_ += ch;
            }
          }
      }
    }
    buffer_ += '\n';
    if (buffer_.size() >= (1 << 20)) Flush();
  }

  void EndTable() override {
    Flush();
    // Cleared first, so that if ending the COPY fails the destructor does not end it again.
    copying_ = false;
    if (PQputCopyEnd(conn_.get(), nullptr) != 1) Fail();
    // PQputCopyEnd tells only that the end was queued; whether the server accepted the rows is in
    // this result.
    PGresult* r = PQgetResult(conn_.get());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string message = ok ? "" : PQresultErrorMessage(r);
    PQclear(r);
    while (PGresult* rest = PQgetResult(conn_.get())) PQclear(rest);
    if (!ok) throw std::runtime_error("sample database: " + message);
  }

  void Commit() override {
    db::PgExec(conn_.get(), std::string(SchemaOf("postgresql").indexes));
    db::PgExec(conn_.get(), "COMMIT");
    // Set before ANALYZE: a failure there must not make the destructor drop committed data.
    committed_ = true;
    // The sample's own tables: a bare ANALYZE walks every table of the
    // database and, for a user who owns not all of them, warns of each.
    std::string analyze = "ANALYZE ";
    for (size_t i = 0; i < tables_.size(); ++i) analyze += (i ? ", " : "") + tables_[i];
    if (!tables_.empty()) db::PgExec(conn_.get(), analyze);
  }

 private:
  [[noreturn]] void Fail() { throw std::runtime_error("sample database: " + db::PgMessage(conn_.get())); }

  void Flush() {
    if (!buffer_.empty() && PQputCopyData(conn_.get(), buffer_.data(), static_cast<int>(buffer_.size())) != 1) Fail();
    buffer_.clear();
  }

  // What the report needs of the database: pinyin order, and no tables of
  // someone else's that the sample would mix with.
  void Check() {
    PGresult* r = PQexec(conn_.get(),
                         "SELECT datlocprovider = 'i' AND daticulocale LIKE 'zh%' FROM pg_database"
                         " WHERE datname = current_database()");
    // A failed query or an absent row counts as the wrong order, because && stops before
    // PQgetvalue reads the result.
    bool zh = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && std::string_view(PQgetvalue(r, 0, 0)) == "t";
    PQclear(r);
    if (!zh)
      throw std::runtime_error("sample database: " + db::MaskPassword(where_) +
                               " does not order text by pinyin; create it with LOCALE_PROVIDER icu ICU_LOCALE 'zh'"
                               " (sample-db creates a database that does not exist yet)");
    std::string list;
    for (std::string_view t : kTables) list += (list.empty() ? "" : ", ") + vcl::QuotedStr(t);
    r = PQexec(conn_.get(), ("SELECT relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                             " WHERE n.nspname = current_schema() AND relname IN (" + list + ") ORDER BY 1").c_str());
    std::string found = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    if (!found.empty())
      throw std::runtime_error("sample database: " + db::MaskPassword(where_) + " already has a table " + found +
                               "; the sample goes only into a database without its tables");
  }

  std::string where_, name_;
  db::PgConnection conn_;
  bool created_ = false, committed_ = false, copying_ = false;
  size_t columns_ = 0;
  std::string buffer_;
  std::vector<std::string> tables_;  // quoted, as written
};

}  // namespace

std::unique_ptr<SampleSink> OpenPostgreSqlSink(const std::string& where) { return std::make_unique<PostgreSqlSink>(where); }

}  // namespace sampledb
