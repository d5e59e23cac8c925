// String lists with attached objects; the hashed list looks names up
// through hash tables.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/object.h"

namespace vcl {

class TStringList : public TObject {
 public:
  ~TStringList() override = default;
  int Count() const { return static_cast<int>(items_.size()); }
  const std::string& Strings(int i) const;
  TObject* Objects(int i) const;
  void SetObject(int i, TObject* o);
  int Add(const std::string& s) { return AddObject(s, nullptr); }
  virtual int AddObject(const std::string& s, TObject* o);
  virtual void Delete(int i);  // removes the entry; the object stays alive
  virtual void Clear();
  virtual int IndexOf(const std::string& s) const;  // case-insensitive, as the VCL's default
  // "name=value" entries.
  virtual int IndexOfName(const std::string& name) const;
  std::string Values(const std::string& name) const;

 protected:
  struct Item {
    std::string text;
    TObject* object = nullptr;
  };
  virtual void Changed() {}
  std::vector<Item> items_;
};

class THashedStringList : public TStringList {
 public:
  int IndexOf(const std::string& s) const override;
  int IndexOfName(const std::string& name) const override;

 protected:
  void Changed() override { valid_ = false; }

 private:
  void Rehash() const;
  mutable std::unordered_multimap<std::string, int> values_, names_;
  mutable bool valid_ = false;
};

}  // namespace vcl
