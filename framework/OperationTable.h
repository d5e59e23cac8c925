// The sixteen operations a host drives a plug-in window through, in their
// fixed order after the form's own virtuals: the whole of what the host
// knows of a plug-in window, besides the form it is.
#pragma once
#include <cstdint>
#include <string>

#include "platform/controls.h"

class TDllWindowOperations : public vcl::TForm {
 public:
  using vcl::TForm::TForm;

  // ---- the operation table (order is the contract with the host) ----
  virtual void SetModified(bool value) = 0;
  virtual bool GetModified() = 0;
  virtual void SetAuxValue(uint16_t value) = 0;
  virtual uint16_t GetAuxValue() = 0;
  virtual void Hook1() = 0;
  virtual bool SaveData() = 0;
  virtual bool SaveToExcel() = 0;
  virtual bool ImportData() = 0;
  virtual bool Hook2() = 0;
  virtual void Hook3() = 0;
  virtual void Print() = 0;
  virtual void PrintPreview() = 0;
  virtual void Find() = 0;
  virtual void Hook4() = 0;
  virtual void InitWindow() = 0;
  virtual void DoneWindow() = 0;
  // ---- end of the operation table ----

  // Set by the host; handed to its printing service and to the export.
  std::string UnitCode;
};
