// The plug-in library exports exactly its two entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

TEST(PluginLibrary, ExportsExactlyCreateWindowAndCloseWindow) {
  const std::string lib = std::string(BIN_DIR) + "/libcombosale.so";
  const std::string cmd = "nm -D --defined-only " + lib + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    char type = 0;
    char name[4000];
    unsigned long long addr;
    if (sscanf(line, "%llx %c %3999s", &addr, &type, name) == 3 && (type == 'T' || type == 'D' || type == 'B' ||
                                                                      type == 'W' || type == 'V' || type == 'R' ||
                                                                      type == 'u' || type == 'i'))
      names.insert(name);
  }
  ASSERT_EQ(pclose(p), 0) << "nm failed on " << lib;
  EXPECT_EQ(names, (std::set<std::string>{"CreateWindow", "CloseWindow"}));
}
