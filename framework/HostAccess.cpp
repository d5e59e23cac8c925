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
