// A list of listeners, told in the order they were added. A listener may
// remove itself or others while it is told (those removed are not told);
// one added while the list is told hears the next change.
#pragma once
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace vcl {

template <class... Args>
class TListeners {
 public:
  using Listener = std::function<void(Args...)>;

  // Returns the id that removes it.
  int Add(Listener listener) {
    int id = next_++;
    list_.emplace_back(id, std::move(listener));
    return id;
  }
  void Remove(int id) {
    std::erase_if(list_, [id](const auto& l) { return l.first == id; });
  }
  bool Empty() const { return list_.empty(); }

  void Tell(Args... args) const {
    if (list_.empty()) return;
    std::vector<int> ids;
    ids.reserve(list_.size());
    for (const auto& l : list_) ids.push_back(l.first);
    for (int id : ids) {
      auto it = std::find_if(list_.begin(), list_.end(), [id](const auto& l) { return l.first == id; });
      if (it == list_.end()) continue;
      Listener call = it->second;  // the listener may remove itself while running
      call(args...);
    }
  }

 private:
  std::vector<std::pair<int, Listener>> list_;
  int next_ = 1;
};

}  // namespace vcl
