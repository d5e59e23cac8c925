#include "platform/styles.h"

namespace vcl {

namespace {
template <class T>
std::vector<T*> OwnedOf(const TComponent& owner) {
  std::vector<T*> out;
  for (int i = 0; i < owner.ComponentCount(); ++i)
    if (auto* t = dynamic_cast<T*>(owner.Components(i))) out.push_back(t);
  return out;
}
}  // namespace

int TcxStyleRepository::StyleSheetCount() const { return static_cast<int>(OwnedOf<TcxCustomStyleSheet>(*this).size()); }

TcxCustomStyleSheet* TcxStyleRepository::GetStyleSheet(int index) const {
  auto sheets = OwnedOf<TcxCustomStyleSheet>(*this);
  CheckIndex(index, static_cast<int64_t>(sheets.size()), "Style sheet index");
  return sheets[static_cast<size_t>(index)];
}

int TcxStyleRepository::StyleCount() const { return static_cast<int>(OwnedOf<TcxStyle>(*this).size()); }

TcxStyle* TcxStyleRepository::GetStyle(int index) const {
  auto styles = OwnedOf<TcxStyle>(*this);
  CheckIndex(index, static_cast<int64_t>(styles.size()), "Style index");
  return styles[static_cast<size_t>(index)];
}

}  // namespace vcl
