// Shared by the database tests: the plug-in's two queries in their SQL
// Server shape, a plain SQLite connection for independent answers, and a
// sample database made once per test program.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/sampledb.h"

namespace dbtest {

// The plug-in's quoting: single quotes doubled.
inline std::string Q(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

// The combo sale detail report; `end` is the day after the last one shown.
inline std::string ReportSql(const std::string& begin, const std::string& end, const std::string& clientCode) {
  return "SELECT CONVERT(varchar(10), main.TradeDate, 120) AS TradeDate, client.ClientFullName AS ClientName,"
         " area.AreaName AS AreaName, detail.TicketCount AS TicketCount, detail.TicketModelPrice AS TicketModelPrice,"
         " detail.PaySum AS PaySum, pay.PayTypeName AS PayTypeName, optor.OperatorName AS OperatorName,"
         " grp.TicketModelGroupName AS TicketModelGroupName, model.TicketModelName AS TicketModelName,"
         " kind.DictDetailName AS TicketModelKind,"
         " CASE main.SaleModel WHEN '01' THEN N'现金票' WHEN '02' THEN N'预售票' WHEN '03' THEN N'电子商务票'"
         " WHEN '04' THEN N'手工票' WHEN '05' THEN N'剧院票' ELSE N'未知' END AS SaleModel,"
         " ISNULL(guide.GuideName, '') AS DragoMan, ISNULL(guide.GuideCertNO, '') AS DragoManNO"
         " FROM Tkt_TradeMain main"
         " LEFT JOIN Tkt_TradeDetail detail ON detail.TradeID = main.TradeID"
         " LEFT JOIN Sys_TicketModel model ON model.TicketModelCode = detail.TicketModelCode"
         " LEFT JOIN Clt_ClientInfo client ON client.ClientCode = main.ClientCode"
         " LEFT JOIN Sys_Area area ON area.AreaCode = main.AreaCode"
         " LEFT JOIN Sys_PayType pay ON pay.PayTypeCode = main.PayType"
         " LEFT JOIN Sys_Operator optor ON optor.OperatorCode = main.OptorCode"
         " LEFT JOIN Clt_GuideInfo guide ON guide.GuideCode = main.GuideCode"
         " LEFT JOIN Sys_TicketModelGroup grp ON grp.TicketModelGroupCode = model.TicketModelGroupCode"
         " LEFT JOIN Sys_DictDetail kind ON kind.DictDetailCode = detail.TicketModelKind"
         " WHERE detail.TradeType NOT IN ('04', '07') AND main.ClientType <> '01'"
         " AND main.TradeDate >= " + Q(begin) + " AND main.TradeDate < " + Q(end) +
         " AND (main.ClientCode = " + Q(clientCode) + " OR " + Q(clientCode) + " = '')"
         " ORDER BY TradeDate, SaleModel";
}

// The agency lookup, text as typed (% and _ keep their meaning).
inline std::string LookupSql(const std::string& text) {
  return "SELECT TOP 100 ID, ISNULL(ClientCode,'') AS ClientCode, ISNULL(ClientFullName,'') AS ClientFullName,"
         " ISNULL(ClientShortName,'') AS ClientShortName, ISNULL(PYCode,'') AS PYCode,"
         " ISNULL(AllowPayType,'') AS AllowPayType, ISNULL(ClientType,'') AS ClientType"
         " FROM Clt_ClientInfo WHERE UseFlag = 1 AND (ClientFullName LIKE N" + Q("%" + text + "%") +
         " OR PYCode LIKE N" + Q("%" + text + "%") + ") ORDER BY PYCode";
}

// A plain SQLite connection: the answers tests compare against, with values
// bound as parameters rather than spelled into the SQL.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) ADD_FAILURE() << "open " << path;
  }
  ~RawDb() { sqlite3_close(db_); }

  // Rows of text (NULL as "") for `sql` with text parameters ?1, ?2 ...
  std::vector<std::vector<std::string>> Rows(const std::string& sql, const std::vector<std::string>& params = {}) const {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return rows;
    }
    for (size_t i = 0; i < params.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        row.emplace_back(p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, c))) : std::string());
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
  }
  int64_t Count(const std::string& sql, const std::vector<std::string>& params = {}) const {
    auto rows = Rows(sql, params);
    return rows.empty() ? -1 : std::stoll(rows[0][0]);
  }

 private:
  sqlite3* db_ = nullptr;
};

// The report's filter over plain tables: detail lines of the period that are
// neither refunds nor voids, of trades whose client type is known and not
// walk-in. ?1 begin, ?2 end (exclusive), ?3 client code or ''.
inline const char* kReportLines =
    " FROM Tkt_TradeDetail d JOIN Tkt_TradeMain m ON m.TradeID = d.TradeID"
    " WHERE d.TradeType IS NOT NULL AND d.TradeType NOT IN ('04', '07')"
    " AND m.ClientType IS NOT NULL AND m.ClientType <> '01'"
    " AND m.TradeDate >= ?1 AND m.TradeDate < ?2 AND (?3 = '' OR m.ClientCode = ?3)";

// One sample database per test program, made on first use and removed at exit.
inline const std::string& SamplePath() {
  struct Sample {
    std::string path;
    Sample() {
      path = (std::filesystem::path(testing::TempDir()) / ("combosale_sample_" + std::to_string(::getpid()) + ".db")).string();
      sampledb::SampleOptions o;
      o.lines = 3000;
      o.seed = 7;
      sampledb::CreateSampleDatabase(path, o);
    }
    ~Sample() { std::filesystem::remove(path); }
  };
  static const Sample sample;
  return sample.path;
}

// yyyy-mm-dd of the day after `day` (dates of the sample year only).
inline std::string NextDay(const std::string& day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = std::stoi(day.substr(0, 4)), m = std::stoi(day.substr(5, 2)), d = std::stoi(day.substr(8, 2)) + 1;
  if (d > kDays[m - 1]) {
    d = 1;
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

}  // namespace dbtest
