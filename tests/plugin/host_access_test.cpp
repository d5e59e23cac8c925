// The plug-in's way to the host: a reference per accessor call, released
// on every path, and a wait message up for exactly one scope.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "framework/HostAccess.h"
#include "platform/object.h"

namespace {

// Binds a fake factory to the slot that HostFactory() returns, then checks the reference counts
// and message records kept by the fakes. The accessors and WaitMessage reach the host through that
// slot, so it has to be filled before they are used. Both tests empty it again at the end because
// the factory is a local, and a reference kept longer would point at a destroyed object.
TEST(HostAccessTest, UnboundAccessorsThrowAndBoundOnesHoldOneReferenceEach) {
  HostFactory().Reset();
  EXPECT_THROW(HostLog(), vcl::EPlatformError);
  EXPECT_THROW(WaitMessage("正在统计，请稍候！"), vcl::EPlatformError);

  fake::Factory factory;
  HostFactory() = host::IntfPtr<host::IFactoryIntf>::Share(&factory);
  {
    auto log = HostLog();
    auto db = HostDb();
    auto printer = HostPrinter();
    auto main = HostMain();
    // Four locals hold one reference each, so the sum is 4 until the inner block ends.
    EXPECT_EQ(factory.log.refs + factory.db.refs + factory.printer.refs + factory.main.refs, 4);
  }
  EXPECT_TRUE(factory.Balanced());
  HostFactory().Reset();
  EXPECT_EQ(factory.refs, 0);
}

TEST(HostAccessTest, AWaitMessageIsHiddenOnceWhicheverWayItsScopeIsLeft) {
  fake::Factory factory;
  HostFactory() = host::IntfPtr<host::IFactoryIntf>::Share(&factory);
  struct Case {
    bool raise;
    bool retext;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    factory.Forget();
    try {
      WaitMessage wait("正在导出Excel文件...");
      // A second text adds an entry to waiting, 2 instead of 1, but must not add a second hide.
      if (c.retext) wait.Show("正在设置Excel公式...");
      EXPECT_EQ(factory.main.hidden, 0);
      if (c.raise) throw std::runtime_error("导出失败");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(factory.main.hidden, 1) << c.raise << c.retext;
    EXPECT_EQ(factory.main.waiting.size(), c.retext ? 2u : 1u);
    EXPECT_TRUE(factory.Balanced());
  }
  HostFactory().Reset();
}

}  // namespace
