// The host's services as the plug-in's windows reach them: the factory the
// module was bound with, one accessor per service (each call a reference
// of its own, released on every path), and a wait message that is up for
// exactly the life of a scope.
#pragma once
#include <string>
#include <string_view>

#include "host/Interfaces.h"
#include "platform/object.h"

// The host's factory while bound; empty otherwise. The module sets it.
host::IntfPtr<host::IFactoryIntf>& HostFactory();

// Throw EPlatformError when no host is bound.
host::IntfPtr<host::ILogIntf> HostLog();
host::IntfPtr<host::IPrinterIntf> HostPrinter();
host::IntfPtr<host::IMainIntf> HostMain();
host::IntfPtr<host::IDbIntf> HostDb();

// The host cannot take a query whole; the text is what the user reads.
class EQueryNotSent : public vcl::EPlatformError {
 public:
  using vcl::EPlatformError::EPlatformError;
};

// A new dataset (owned by the caller) for `sql` from the host's database.
// The text goes with its length where the host takes it so (IDbIntf2); an
// older host reads it only up to its first NUL, so a query holding one is
// not sent there and EQueryNotSent says why.
vcl::TDataSet* HostOpenDataSet(std::string_view sql);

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
