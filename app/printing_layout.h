// Page breaks for the printing service, apart from any drawing so that the
// rule can be checked on its own.
#pragma once
#include <vector>

namespace app::printing {

// Takes rows one by one and decides where each page starts. A row is never
// split: one taller than a page gets a page of its own. A row that keeps
// with the next (a group row) never ends a page while another row follows;
// it moves to the next page with the row it heads. A page holding nothing
// but such rows breaks where it is full, as there is no better place.
class Paginator {
 public:
  explicit Paginator(double pageHeight) : page_(pageHeight) {}
  void Add(double height, bool keepWithNext);
  // The first row of each page; one empty page when no row was added.
  const std::vector<int>& Starts() const { return starts_; }
  int Rows() const { return count_; }

 private:
  struct Placed {
    double height;
    bool keep;
  };
  double page_;
  double used_ = 0;
  int count_ = 0;
  std::vector<int> starts_{0};
  std::vector<Placed> current_;  // the rows on the page being filled
};

}  // namespace app::printing
