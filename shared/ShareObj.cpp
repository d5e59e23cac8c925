#include "shared/ShareObj.h"

TObjectHashedList::~TObjectHashedList() {
  try {
    for (int i = Count() - 1; i >= 0; --i) FreeAndDelete(i);
  } catch (...) {
    // Removal itself failing ends the loop; a destructor lets nothing out.
  }
}

void TObjectHashedList::Clear() {
  for (int i = Count() - 1; i >= 0; --i) FreeAndDelete(i);
  THashedStringList::Clear();
}

void TObjectHashedList::FreeAndDelete(int index) {
  if (index < 0 || index >= Count()) return;
  try {
    vcl::TObject* obj = Objects(index);
    SetObject(index, nullptr);
    vcl::TObject::Free(obj);
  } catch (...) {
  }
  Delete(index);
}
