// The rows of a grid's item model beside the rows of the command line's
// CSV of the same view, in one shape: kind, then the cells as shown.
#pragma once
#include <QtCore/QAbstractItemModel>

#include <string>
#include <vector>

#include "qt/grid_model.h"
#include "tests/csv_text.h"

namespace testing_rows {

using Rows = std::vector<std::vector<std::string>>;

// The captions first ("kind", then each column's), then one per row.
inline Rows ModelRows(const QAbstractItemModel& m) {
  Rows rows(1, {"kind"});
  for (int c = 0; c < m.columnCount(); ++c) rows[0].push_back(m.headerData(c, Qt::Horizontal).toString().toStdString());
  for (int r = 0; r < m.rowCount(); ++r) {
    auto& row = rows.emplace_back();
    row.push_back(m.index(r, 0).data(qtbackend::TGridItemModel::KindRole).toString().toStdString());
    for (int c = 0; c < m.columnCount(); ++c) row.push_back(m.index(r, c).data().toString().toStdString());
  }
  return rows;
}

// RFC 4180 text, without a byte-order mark and the report's heading rows
// ("title", "heading": above the grid, not in it); a grouped view's CSV
// carries the group's value second on every line, which the grid shows in
// its group rows only: `grouped` drops that field.
inline Rows CsvRows(const std::string& text, bool grouped) {
  Rows rows = testing_csv::ParseCsv(text);
  std::erase_if(rows, [](const auto& row) { return !row.empty() && (row[0] == "title" || row[0] == "heading"); });
  if (grouped)
    for (auto& row : rows)
      if (row.size() > 1) row.erase(row.begin() + 1);
  return rows;
}

}  // namespace testing_rows
