#include "framework/HostAccess.h"

#include "platform/object.h"

host::IntfPtr<host::IFactoryIntf>& HostFactory() {
  static host::IntfPtr<host::IFactoryIntf> factory;
  return factory;
}

namespace {
host::IFactoryIntf& Bound() {
  if (!HostFactory()) throw vcl::EPlatformError("no host bound to the plug-in");
  return *HostFactory().Get();
}
}  // namespace

host::IntfPtr<host::ILogIntf> HostLog() { return host::IntfPtr<host::ILogIntf>::Adopt(Bound().GetLogIntf()); }
host::IntfPtr<host::IPrinterIntf> HostPrinter() {
  return host::IntfPtr<host::IPrinterIntf>::Adopt(Bound().GetPrinterIntf());
}
host::IntfPtr<host::IMainIntf> HostMain() { return host::IntfPtr<host::IMainIntf>::Adopt(Bound().GetMainIntf()); }
host::IntfPtr<host::IDbIntf> HostDb() { return host::IntfPtr<host::IDbIntf>::Adopt(Bound().GetDbIntf()); }

vcl::TDataSet* HostOpenDataSet(std::string_view sql) {
  auto db = HostDb();
  void* found = nullptr;
  if (db->QueryInterface(host::IID_IDbIntf2, &found) == host::S_OK && found) {
    auto sized = host::IntfPtr<host::IDbIntf2>::Adopt(static_cast<host::IDbIntf2*>(found));
    return sized->OpenDataSet(sql.data(), sql.size());
  }
  if (sql.find('\0') != std::string_view::npos)
    throw EQueryNotSent("查询条件中含有空字符（NUL），当前主程序无法完整接收该查询，查询未执行。请升级主程序。");
  return db->OpenDataSet(std::string(sql).c_str());
}

WaitMessage::WaitMessage(const std::string& text) : main_(HostMain()) { main_->ShowWaitMessage(text.c_str()); }

// A failing hide must not end the program from a destructor; the message's
// owner, the host, is the one to report it.
WaitMessage::~WaitMessage() {
  try {
    main_->HideWaitMessage();
  } catch (...) {
  }
}

void WaitMessage::Show(const std::string& text) { main_->ShowWaitMessage(text.c_str()); }
