// For tests of plug-in windows made without CreateWindow: the test's
// application is current and its fake factory is the module's host factory
// for the scope's life; both are put back after.
#pragma once
#include <optional>

#include "host/Interfaces.h"
#include "framework/HostAccess.h"
#include "platform/application.h"
#include "platform/grid.h"

namespace fake {

class HostScope {
 public:
  HostScope(vcl::TApplication& app, host::IFactoryIntf& factory) : saved_(vcl::Application) {
    vcl::Application = &app;
    HostFactory() = host::IntfPtr<host::IFactoryIntf>::Share(&factory);
  }
  ~HostScope() {
    HostFactory().Reset();
    vcl::Application = saved_;
  }
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

 private:
  vcl::TApplication* saved_;
};

// A grid owned by `owner` whose active view is of class V.
template <class G = vcl::TcxGrid, class V = vcl::TcxGridBandedTableView>
G* GridWithView(vcl::TComponent* owner) {
  auto* g = new G(owner);
  auto* v = new V(owner);
  auto* l = new vcl::TcxGridLevel(owner);
  l->SetGridView(v);
  g->AddLevel(l);
  return g;
}

}  // namespace fake
