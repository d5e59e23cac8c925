// Where the sample's rows go: one sink per database. The generator hands
// over each table's rows in the schema's column order, one table at a
// time; the sink writes them its own fastest way (SQLite prepared inserts,
// PostgreSQL COPY) and makes the sample appear only on Commit: a sink
// destroyed before leaves nothing half-written.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sampledb {

struct Cell {
  enum Kind : uint8_t { Null, Int, Real, Text };
  Kind kind = Null;
  int64_t i = 0;
  double d = 0;
  std::string_view s;  // lives until the row is written
  static Cell N() { return {}; }
  static Cell I(int64_t v) { return {Int, v, 0, {}}; }
  static Cell R(double v) { return {Real, 0, v, {}}; }
  static Cell T(std::string_view v) { return {Text, 0, 0, v}; }
};

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void BeginTable(std::string_view name, size_t columns) = 0;
  virtual void Row(const Cell* cells) = 0;
  virtual void EndTable() = 0;
  // Builds the indexes and statistics; then the sample is there.
  virtual void Commit() = 0;
};

// A new SQLite file at `path`, made under a temporary name and put in its
// place on Commit; a file there is replaced only when `replace`.
std::unique_ptr<SampleSink> OpenSqliteSink(const std::string& path, bool replace);
// The database `where` names on a PostgreSQL server: created (UTF-8, ICU's
// zh collation) when it does not exist; an existing one must order text by
// zh and hold none of the sample's tables.
std::unique_ptr<SampleSink> OpenPostgreSqlSink(const std::string& where);

// The schema of a dialect ("sqlite", "postgresql"), from db/<dialect>/schema.sql:
// the tables, and the indexes built once the rows are in.
struct Schema {
  std::string_view tables;
  std::string_view indexes;
};
Schema SchemaOf(std::string_view dialect);

}  // namespace sampledb
