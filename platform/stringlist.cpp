#include "platform/stringlist.h"

#include <algorithm>
#include <cctype>

namespace vcl {

namespace {
std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string NameOf(const std::string& s) {
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}
}  // namespace

const std::string& TStringList::Strings(int i) const {
  CheckIndex(i, Count(), "List index");
  return items_[static_cast<size_t>(i)].text;
}

TObject* TStringList::Objects(int i) const {
  CheckIndex(i, Count(), "List index");
  return items_[static_cast<size_t>(i)].object;
}

void TStringList::SetObject(int i, TObject* o) {
  CheckIndex(i, Count(), "List index");
  items_[static_cast<size_t>(i)].object = o;
}

int TStringList::AddObject(const std::string& s, TObject* o) {
  items_.push_back({s, o});
  Changed();
  return Count() - 1;
}

void TStringList::Delete(int i) {
  CheckIndex(i, Count(), "List index");
  items_.erase(items_.begin() + i);
  Changed();
}

void TStringList::Clear() {
  items_.clear();
  Changed();
}

int TStringList::IndexOf(const std::string& s) const {
  std::string l = Lower(s);
  for (int i = 0; i < Count(); ++i)
    if (Lower(items_[static_cast<size_t>(i)].text) == l) return i;
  return -1;
}

int TStringList::IndexOfName(const std::string& name) const {
  std::string l = Lower(name);
  for (int i = 0; i < Count(); ++i)
    if (Lower(NameOf(items_[static_cast<size_t>(i)].text)) == l) return i;
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  if (i < 0) return {};
  const std::string& s = items_[static_cast<size_t>(i)].text;
  return s.substr(s.find('=') + 1);
}

void THashedStringList::Rehash() const {
  values_.clear();
  names_.clear();
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = items_[static_cast<size_t>(i)].text;
    values_.emplace(Lower(s), i);
    if (s.find('=') != std::string::npos) names_.emplace(Lower(NameOf(s)), i);
  }
  valid_ = true;
}

namespace {
int Lowest(const std::unordered_multimap<std::string, int>& m, const std::string& key) {
  auto [b, e] = m.equal_range(key);
  int best = -1;
  for (auto it = b; it != e; ++it)
    if (best < 0 || it->second < best) best = it->second;
  return best;
}
}  // namespace

int THashedStringList::IndexOf(const std::string& s) const {
  if (!valid_) Rehash();
  return Lowest(values_, Lower(s));
}

int THashedStringList::IndexOfName(const std::string& name) const {
  if (!valid_) Rehash();
  return Lowest(names_, Lower(name));
}

}  // namespace vcl
