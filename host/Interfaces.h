// The host's services as counted interfaces: the three base operations,
// then each interface's own operations in their fixed order. Positions the
// module never calls are kept as placeholders so that the order stays the
// contract between host and plug-in. Texts are UTF-8.
//
// Every interface a call returns is a new reference: wrap it at once in
// IntfPtr<T>::Adopt.
#pragma once
#include <cstdint>
#include <utility>

namespace vcl {
class TComponent;
class TDataSet;
class TcxStyleRepository;
}  // namespace vcl

namespace host {

struct TGUID {
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
  bool operator==(const TGUID&) const = default;
};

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

// One counted reference. Adopt takes over a reference that a call returned;
// Share takes a new one.
template <class T>
class IntfPtr {
 public:
  IntfPtr() = default;
  static IntfPtr Adopt(T* p) {
    IntfPtr r;
    r.p_ = p;
    return r;
  }
  static IntfPtr Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  IntfPtr(const IntfPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  IntfPtr(IntfPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  IntfPtr& operator=(IntfPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~IntfPtr() { Reset(); }
  void Reset() {
    if (T* p = p_) {
      p_ = nullptr;
      p->Release();
    }
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace host
