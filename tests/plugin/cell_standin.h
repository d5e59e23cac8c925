// A stand-in for the Cell report control's automation object: the eleven
// operations the wrapper calls, answered by dispatch id from sheets held in
// memory. Counts its references and records every call; the test owns it,
// so Release never deletes.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/olecontrol.h"
#include "platform/xls/value.h"

namespace test {

class CellStandIn : public vcl::IOleDispatch {
 public:
  // One cell of the control. A formula cell holds its text (without '=')
  // and the value the control computed for it.
  struct Entry {
    xls::Value value;
    std::string formula;
    bool bold = false;  // the control's own formatting, to tell it apart in the copy
  };
  struct Sheet {
    std::string name;
    int32_t columns = 0, rows = 0;            // what ColumnTotal / RowTotal answer
    std::map<std::pair<int, int>, Entry> cells;  // by (column, row), both from 1
  };

  std::vector<Sheet> sheets;
  int32_t currentSheet = 0;
  // SaveExcelCopy writes nothing (the load of the copy then fails).
  bool writeNoFile = false;

  // Raises std::runtime_error(message) when called with that dispatch id.
  std::map<int32_t, std::string> raiseOn;
  // Called with each call's description as it comes in, before it is answered.
  std::function<void(const std::string&)> onCall;
  // Called from inside PreviewSheetPages / PrintSheetPages with (dispid, mode, sheet).
  std::function<void(int32_t, int32_t, int32_t)> duringPrint;

  // "Name(arg,arg)" per call, in order; text arguments as UTF-8.
  std::vector<std::string> calls;
  int refs = 0;
  int Count(const std::string& name) const;

  Sheet& AddSheet(const std::string& name, int32_t columns, int32_t rows);

  bool QueryInterface(const vcl::TGUID& iid, vcl::IOleDispatch** out) override;
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  vcl::TOleValue Invoke(int32_t dispid, const std::vector<vcl::TOleValue>& args) override;

 private:
  const Entry* Find(int32_t col, int32_t row, int32_t sheet) const;
  void WriteCopy(const std::string& path) const;
};

}  // namespace test
