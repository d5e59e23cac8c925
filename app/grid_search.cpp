/*
 * Searches a grid view's rows for a text, one row at a time, without changing the view. FindInRows
 * numbers group rows and records as one sequence of places, as if each group were open, works out
 * the first place next to the starting row and walks one way until a row matches. It does not wrap
 * round at the end. TextMatch holds the prepared search text and decides on each cell.
 */
#include "app/grid_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gridview.h"

namespace app {

namespace {

// Leaves bytes outside A to Z alone and does not depend on the locale, as tolower would.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A text without Latin letters is the same in either case, so the cells need not be folded for it.
bool HasLatinLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

// Only ASCII letters change with the case: every other byte of UTF-8 text
// (Chinese, digits, the bytes of a multi-byte character) compares as it is.
TextMatch::TextMatch(std::string typed, const FindOptions& options)
    : typed_(std::move(typed)), whole_(options.wholeCell), fold_(!options.matchCase && HasLatinLetter(typed_)) {
  if (fold_) std::transform(typed_.begin(), typed_.end(), typed_.begin(), Lower);
}

// Folds into the member buffer folded_, reused from cell to cell to save allocations. Calls on one
// object must therefore not run at the same time.
bool TextMatch::operator()(std::string_view cell) const {
  // Folding keeps the number of bytes, so lengths can rule a cell out before any copying.
  if (cell.size() < typed_.size() || (whole_ && cell.size() != typed_.size())) return false;
  if (fold_) {
    folded_.resize(cell.size());
    std::transform(cell.begin(), cell.end(), folded_.begin(), Lower);
    cell = folded_;
  }
  if (whole_) return cell == typed_;
  // Works by length, as a string_view need not end in a null byte.
  return memmem(cell.data(), cell.size(), typed_.data(), typed_.size()) != nullptr;
}

// Writes hit only when it returns true; after false the caller's value is unchanged.
bool FindInRows(const vcl::TcxCustomGridTableView& view, const std::string& typed, const FindOptions& options,
                const FindPlace& from, FindHit& hit) {
  if (typed.empty()) return false;
  const vcl::TcxDataController& dc = *view.DataController();
  vcl::TGridViewRows rows(view);
  const size_t columns = rows.Columns().size();
  const TextMatch match(typed, options);
  const vcl::TcxGridColumn* grouping = view.GroupingColumn();
  // No grouping column and a grouping without groups are treated alike: places are then the view's
  // plain rows.
  const int groups = grouping ? dc.GroupCount() : 0;

  // Places in row order with every group open: a group's row, then its
  // records. Without grouping, the rows the view shows (all records).
  std::vector<int> start;  // of each group, and the end
  if (groups > 0) {
    start.reserve(static_cast<size_t>(groups) + 1);
    int at = 0;
    // Groups of 3 and 2 records give start = {0, 4, 7}: the group rows are places 0 and 4, and 7
    // is the total. Place 5 is record 5 - 4 - 1 = 0 of group 1.
    for (int g = 0; g < groups; ++g) {
      start.push_back(at);
      at += 1 + dc.GroupRecordCount(g);
    }
    start.push_back(at);
  }
  const int total = groups > 0 ? start.back() : dc.GetRowCount();
  // The last start not above the place: place 4 is in group 1 of that example. A place of -1 or
  // total gives an index outside the groups, which is harmless only because the loops below then
  // do not run.
  auto groupOf = [&](int place) {
    return static_cast<int>(std::upper_bound(start.begin(), start.end(), place) - start.begin()) - 1;
  };
  // Valid for record places only; on a group's own row the index would be -1.
  auto recordAt = [&](int place, int g) {
    return groups > 0 ? dc.GroupRecord(g, place - start[static_cast<size_t>(g)] - 1) : dc.GetRow(place).Record;
  };
  auto placeOfRecord = [&](int group, int record) {
    if (groups > 0) {
      if (group < 0 || group >= groups) return -1;
      for (int i = 0, n = dc.GroupRecordCount(group); i < n; ++i)
        if (dc.GroupRecord(group, i) == record) return start[static_cast<size_t>(group)] + 1 + i;
      return -1;
    }
    for (int r = 0; r < total; ++r)
      if (dc.GetRow(r).Record == record) return r;
    return -1;
  };

  // The first place looked at, each way.
  int down = 0, up = total - 1;
  // The current row itself is left out: from place 5, down starts at 6 and up at 4. A place not
  // found (-1) leaves both starts at the ends.
  auto around = [&](int place) {
    if (place >= 0) down = place + 1, up = place - 1;
  };
  using K = FindPlace::Kind;
  switch (from.kind) {
    case K::None: break;
    case K::Group:
      if (groups > 0 && from.group >= 0 && from.group < groups) around(start[static_cast<size_t>(from.group)]);
      break;
    case K::Data: around(placeOfRecord(from.group, from.record)); break;
    case K::GroupEnd:
      // Between two groups: after group 0 of the example, down starts at place 4, the next group's
      // row, and up at 3, its own last record.
      if (groups > 0 && from.group >= 0 && from.group < groups) down = start[static_cast<size_t>(from.group) + 1], up = down - 1;
      break;
    case K::End: down = total, up = total - 1; break;
  }

  // Records in group order jump across memory: the ones looked at a few
  // places on are asked for ahead, in the data controller's steps.
  const int step = options.down ? 1 : -1;
  auto prefetch = [&](int place, int g) {
    // The same record passes the three stages in turn: asked for at depth 0 from 24 places off, at
    // depth 1 from 12 and at depth 2 from 4.
    static constexpr int kAhead[] = {24, 12, 4};  // cells, where their texts are, the texts
    for (int depth = 0; depth < 3; ++depth) {
      const int ahead = place + step * kAhead[depth];
      if (groups > 0) {
        const int i = ahead - start[static_cast<size_t>(g)] - 1;
        if (i >= 0 && i < dc.GroupRecordCount(g)) dc.Prefetch(dc.GroupRecord(g, i), depth);
      } else if (ahead >= 0 && ahead < total) {
        dc.Prefetch(dc.GetRow(ahead).Record, depth);
      }
    }
  };
  std::string groupText;
  auto matches = [&](int place, int g) {
    prefetch(place, g);
    if (groups > 0 && place == start[static_cast<size_t>(g)]) {
      if (dc.GroupRecordCount(g) == 0) return false;
      // The group's value is read from its first record, so an empty group has no text to match.
      dc.GetDisplayText(dc.GroupRecord(g, 0), grouping->Index(), groupText);
      if (!match(groupText)) return false;
      hit = {g, -1, -1};
      return true;
    }
    const int record = recordAt(place, g);
    // The first matching column wins. The next search starts at another row, so further matches in
    // this row are not visited.
    for (size_t c = 0; c < columns; ++c)
      if (match(rows.DataCellText(record, c))) {
        hit = {groups > 0 ? g : -1, record, static_cast<int>(c)};
        return true;
      }
    return false;
  };
  if (options.down) {
    // The group is looked up once and then moved along with the place, which saves a search for
    // each row.
    int g = groups > 0 ? groupOf(down) : 0;
    for (int place = std::max(down, 0); place < total; ++place) {
      if (groups > 0)
        while (place >= start[static_cast<size_t>(g) + 1]) ++g;
      if (matches(place, g)) return true;
    }
  } else {
    int g = groups > 0 ? groupOf(std::min(up, total - 1)) : 0;
    for (int place = std::min(up, total - 1); place >= 0; --place) {
      if (groups > 0)
        while (place < start[static_cast<size_t>(g)]) --g;
      if (matches(place, g)) return true;
    }
  }
  return false;
}

}  // namespace app
