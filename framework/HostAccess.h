// The host's services as the plug-in's windows reach them: the factory the
// module was bound with, one accessor per service (each call a reference
// of its own, released on every path), and a wait message that is up for
// exactly the life of a scope.
#pragma once
#include <string>

#include "host/Interfaces.h"

// The host's factory while bound; empty otherwise. The module sets it.
host::IntfPtr<host::IFactoryIntf>& HostFactory();

// Throw EPlatformError when no host is bound.
host::IntfPtr<host::ILogIntf> HostLog();
host::IntfPtr<host::IPrinterIntf> HostPrinter();
host::IntfPtr<host::IMainIntf> HostMain();
host::IntfPtr<host::IDbIntf> HostDb();

// Shown when made, hidden when it goes, whichever way the scope is left.
class WaitMessage {
 public:
  explicit WaitMessage(const std::string& text);
  ~WaitMessage();
  WaitMessage(const WaitMessage&) = delete;
  WaitMessage& operator=(const WaitMessage&) = delete;
  // A new text for the message that is up.
  void Show(const std::string& text);

 private:
  host::IntfPtr<host::IMainIntf> main_;
};
