// A hashed string list that owns the objects attached to its entries.
#pragma once
#include "platform/stringlist.h"

class TObjectHashedList : public vcl::THashedStringList {
 public:
  TObjectHashedList() = default;
  // Frees every object, last entry first.
  ~TObjectHashedList() override;
  void Clear() override;
  // Frees the entry's object and removes the entry; an index out of range
  // does nothing. An object whose tear-down throws is still reclaimed and
  // its entry removed; the exception is swallowed.
  void FreeAndDelete(int index);
};
