// Finding typed text in a table view's rows as a person sees them: the
// visible columns' cells as shown (the texts TGridViewRows renders) and
// each group row's value, in the order the rows stand with every group
// open, from a place in them onwards or backwards. The desktop's find bar
// searches this way; no toolkit is involved.
#pragma once
#include <string>
#include <string_view>

#include "platform/grid.h"

namespace app {

struct FindOptions {
  bool down = true;
  bool wholeCell = false;  // the cell's whole text is the text typed
  bool matchCase = false;  // otherwise Latin letters match either case
};

// Compares cell texts with the text typed, as the options say.
class TextMatch {
 public:
  TextMatch(std::string typed, const FindOptions& options);
  bool operator()(std::string_view cell) const;

 private:
  std::string typed_;  // folded to lower case unless case matters
  bool whole_, fold_;
  mutable std::string folded_;
};

// A row of the view as the search sees it: a group row (record -1), a data
// row, or the place after a group's records (its footer and split rows).
struct FindPlace {
  enum class Kind { None, Group, Data, GroupEnd, End } kind = Kind::None;
  int group = -1;   // Group, Data in a grouped view, GroupEnd
  int record = -1;  // Data
};

struct FindHit {
  int group = -1;   // the group of the row found; -1 without grouping
  int record = -1;  // -1: the group row itself matched
  int column = -1;  // the visible column (TGridViewRows::Columns) that matched; -1 on a group row
};

// The first row after `from` (down) or before it (up) with a cell that
// matches; Kind::None starts at the top (down) or the bottom (up). Nothing
// is found for an empty text. Rows of closed groups are searched as well.
bool FindInRows(const vcl::TcxCustomGridTableView& view, const std::string& typed, const FindOptions& options,
                const FindPlace& from, FindHit& hit);

}  // namespace app
