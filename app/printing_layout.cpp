#include "app/printing_layout.h"

#include <cstddef>

namespace app::printing {

void Paginator::Add(double height, bool keepWithNext) {
  constexpr double kSlack = 1e-6;  // sums of fractional heights
  while (!current_.empty() && used_ + height > page_ + kSlack) {
    const int start = starts_.back();
    int b = count_;
    while (b > start && current_[static_cast<std::size_t>(b - start - 1)].keep) --b;
    if (b == start) b = count_;
    current_.erase(current_.begin(), current_.begin() + (b - start));
    starts_.push_back(b);
    used_ = 0;
    for (const Placed& p : current_) used_ += p.height;
  }
  current_.push_back({height, keepWithNext});
  used_ += height;
  ++count_;
}

}  // namespace app::printing
