// The ODBC driver alone: runs one SQL text through unixODBC and fetches
// every row in blocks into buffers bound as the ODBC store binds them
// (whole numbers as 64-bit integers, floating point as doubles, decimals
// and text as UTF-8 SQL_C_CHAR, a text of undeclared size in 1,025 bytes,
// blocks of at most 2,048 rows and 8 MiB), then does nothing with the
// cells. What it takes is the least any ODBC store on that driver takes for
// the same result, before a row reaches a dataset.
// Usage: odbc_fetch_bench "CONNECTION STRING" SQL_FILE
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

int Fail(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  SQLCHAR state[6] = {}, message[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  std::fprintf(stderr, "odbc_fetch_bench: %s: %s: %s\n", what, state, message);
  return 1;
}

struct Bound {
  SQLSMALLINT cType;
  SQLLEN width;
  std::vector<char> cells;
  std::vector<SQLLEN> lengths;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: odbc_fetch_bench \"CONNECTION STRING\" SQL_FILE\n";
    return 2;
  }
  std::string connection = argv[1];
  if (connection.rfind("odbc:", 0) == 0) connection.erase(0, 5);
  std::ifstream file(argv[2]);
  std::stringstream text;
  text << file.rdbuf();
  std::string sql = text.str();
  while (!sql.empty() && (sql.back() == '\n' || sql.back() == ';')) sql.pop_back();

  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(connection.data()), SQL_NTS, nullptr, 0,
                                      nullptr, SQL_DRIVER_NOPROMPT)))
    return Fail(SQL_HANDLE_DBC, dbc, "connect");
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);

  const Clock::time_point start = Clock::now();
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()))))
    return Fail(SQL_HANDLE_STMT, stmt, "execute");
  const Clock::time_point executed = Clock::now();

  SQLSMALLINT count = 0;
  SQLNumResultCols(stmt, &count);
  std::vector<Bound> columns;
  size_t rowBytes = 0;
  for (SQLUSMALLINT k = 1; k <= count; ++k) {
    SQLCHAR name[256];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(stmt, k, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
    Bound b{SQL_C_CHAR, 0, {}, {}};
    switch (type) {
      case SQL_BIT: case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
        b = {SQL_C_SBIGINT, sizeof(SQLBIGINT), {}, {}};
        break;
      case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
        b = {SQL_C_DOUBLE, sizeof(SQLDOUBLE), {}, {}};
        break;
      case SQL_DECIMAL: case SQL_NUMERIC:
        b.width = 80;
        break;
      case SQL_TYPE_DATE: case SQL_TYPE_TIMESTAMP:
        b = {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT), {}, {}};
        break;
      default:
        b.width = static_cast<SQLLEN>((size == 0 || size > 4000 ? 256 : size) * 4 + 1);
    }
    rowBytes += static_cast<size_t>(b.width) + sizeof(SQLLEN);
    columns.push_back(std::move(b));
  }
  const SQLULEN block = std::clamp<SQLULEN>((8u << 20) / std::max<size_t>(rowBytes, 1), 1, 2048);
  SQLULEN fetched = 0;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  for (size_t k = 0; k < columns.size(); ++k) {
    Bound& b = columns[k];
    b.cells.resize(static_cast<size_t>(b.width) * block);
    b.lengths.resize(block);
    SQLBindCol(stmt, static_cast<SQLUSMALLINT>(k + 1), b.cType, b.cells.data(), b.width, b.lengths.data());
  }
  size_t rows = 0;
  for (;;) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_STMT, stmt, "fetch");
    rows += fetched;
  }
  const Clock::time_point done = Clock::now();
  std::printf("rows %zu: execute %.0f ms, fetch %.0f ms, together %.0f ms\n", rows, Ms(start, executed),
              Ms(executed, done), Ms(start, done));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
