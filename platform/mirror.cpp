#include "platform/mirror.h"

namespace vcl {

// Classes are compared through their entries alone: throwing a pointer to
// one class and catching it as a pointer to another succeeds exactly when
// the second is the first or one of its bases. Only registration pays this.
void TMirrorRegistry::Add(Entry e) {
  auto at = entries_.begin();
  while (at != entries_.end() && !at->isBaseOf(e.throwAs)) ++at;
  if (at != entries_.end() && e.isBaseOf(at->throwAs)) {
    *at = std::move(e);  // the same class again: the later registration wins
    return;
  }
  entries_.insert(at, std::move(e));
}

std::unique_ptr<IControlMirror> TMirrorRegistry::Create(TControl& control) const {
  for (const Entry& e : entries_)
    if (e.matches(&control)) return e.make(control);
  return nullptr;
}

}  // namespace vcl
