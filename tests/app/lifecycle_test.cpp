// The plug-in's whole life, many times in one process: every life sees the
// same report and export, hands back every host reference and leaves no
// form behind (and, under AddressSanitizer, no leak and no stale access).
#include <gtest/gtest.h>
#include <unistd.h>

#include "plugin_cycle.h"
#include "tools/sampledb.h"

namespace {

namespace fs = std::filesystem;

TEST(PluginLifeCycle, ManyLivesInOneProcessLeaveNothingBehind) {
  const fs::path dir = fs::temp_directory_path() / ("lifecycle_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  app::HostSettings settings;
  settings.database = (dir / "sample.db").string();
  settings.logFile = (dir / "host.log").string();
  sampledb::SampleOptions o;
  o.lines = 300;
  o.replace = true;  // a folder an earlier process of the same id left
  sampledb::CreateSampleDatabase(settings.database, o);
  const std::string exportFile = (dir / "report.xls").string();

  const size_t forms = vcl::AllForms().size();
  const cycle::Seen first = cycle::Run(settings, exportFile);
  EXPECT_GT(first.rows, 0);
  EXPECT_GT(first.exported, 0u);
  EXPECT_EQ(first.messages, 0u);
  EXPECT_EQ(first.logLines, 0u);
  EXPECT_TRUE(first.balanced);
  for (int i = 1; i < 40; ++i) {
    SCOPED_TRACE("life " + std::to_string(i + 1));
    fs::remove(exportFile);
    const cycle::Seen s = cycle::Run(settings, exportFile);
    EXPECT_EQ(s.rows, first.rows);
    EXPECT_EQ(s.exported, first.exported);
    EXPECT_EQ(s.messages, 0u);
    EXPECT_EQ(s.logLines, 0u);
    EXPECT_TRUE(s.balanced);
    EXPECT_EQ(vcl::AllForms().size(), forms);
    if (HasFailure()) break;
  }
  fs::remove_all(dir);
}

}  // namespace
