// The host's services as counted interfaces: the three base operations,
// then each interface's own operations in their fixed order. Positions the
// module never calls are kept as placeholders so that the order stays the
// contract between host and plug-in. Texts are UTF-8.
//
// Every interface a call returns is a new reference: wrap it at once in
// IntfPtr<T>::Adopt.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/intf.h"

namespace vcl {
class TComponent;
class TDataSet;
class TcxStyleRepository;
}  // namespace vcl

namespace host {

using vcl::TGUID;
template <class T>
using IntfPtr = vcl::IntfPtr<T>;

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);

class IInterface {
 public:
  virtual HRESULT QueryInterface(const TGUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  // Not virtual: a virtual destructor would take table slots behind Release
  // and move every operation off its position. Objects are never deleted
  // through an interface; Release is the only way back.
  ~IInterface() = default;
};

class ILogIntf : public IInterface {
 public:
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual void WriteLog(const char* text, int32_t level) = 0;  // 4
};

// {C755BEB7-4623-4A1C-BFD6-15108F561165}
constexpr TGUID IID_IPrinterIntf{0xC755BEB7, 0x4623, 0x4A1C, {0xBF, 0xD6, 0x15, 0x10, 0x8F, 0x56, 0x11, 0x65}};

class IPrinterIntf : public IInterface {
 public:
  // 1, 2: the component is a grid or a spreadsheet book.
  virtual void PrintReport(vcl::TComponent* component, int32_t mode, const char* unitCode, const char* formName) = 0;
  virtual void PreviewReport(vcl::TComponent* component, int32_t mode, const char* unitCode, const char* formName) = 0;
  virtual void Reserved3() {}
  virtual void Reserved4() {}
};

// {31FE109F-5946-48F3-BAB4-EFAE6C5352D4}
constexpr TGUID IID_IMainIntf{0x31FE109F, 0x5946, 0x48F3, {0xBA, 0xB4, 0xEF, 0xAE, 0x6C, 0x53, 0x52, 0xD4}};

class IMainIntf : public IInterface {
 public:
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual void ShowWaitMessage(const char* text) = 0;  // 4
  virtual void HideWaitMessage() = 0;                  // 5
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual void Reserved8() {}
  virtual void Reserved9() {}
  virtual void Reserved10() {}
  virtual vcl::TcxStyleRepository* GetStyleRepository() = 0;  // 11; host-owned
  virtual void Reserved12() {}
  virtual void Reserved13() {}
  virtual void Reserved14() {}
  virtual void Reserved15() {}
  virtual void Reserved16() {}
  virtual void Reserved17() {}
};

class IDbIntf : public IInterface {
 public:
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual int32_t StyleSheetsEnabled() = 0;  // 3; non-zero: views take style sheets
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual void Reserved8() {}
  // 9: a new open dataset on its first row; the caller owns it.
  virtual vcl::TDataSet* OpenDataSet(const char* sql) = 0;
};

// {F9780565-2B21-45CB-89A5-27BDEC23B7A6}
constexpr TGUID IID_IDbIntf2{0xF9780565, 0x2B21, 0x45CB, {0x89, 0xA5, 0x27, 0xBD, 0xEC, 0x23, 0xB7, 0xA6}};

// IDbIntf with the SQL handed over with its length, so that a NUL inside
// a literal (a code or name read from the database) reaches the store
// instead of ending the text there. A host that has it answers its
// IDbIntf's QueryInterface for IID_IDbIntf2; an older host does not.
class IDbIntf2 : public IDbIntf {
 public:
  using IDbIntf::OpenDataSet;
  // 10: as 9, for the `length` bytes at `sql`.
  virtual vcl::TDataSet* OpenDataSet(const char* sql, size_t length) = 0;
};

class IFactoryIntf : public IInterface {
 public:
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual ILogIntf* GetLogIntf() = 0;  // 4
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  virtual IPrinterIntf* GetPrinterIntf() = 0;  // 7
  virtual IMainIntf* GetMainIntf() = 0;        // 8
  virtual void Reserved9() {}
  virtual IDbIntf* GetDbIntf() = 0;  // 10
};

}  // namespace host
