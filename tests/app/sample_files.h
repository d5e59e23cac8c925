// Files for the host's tests: a folder of the test program's own under the
// system's temp folder, and a sample database made once per program.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tools/sampledb.h"

namespace sample_files {

inline std::string TempPath(const std::string& name) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("host_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return (dir / name).string();
}

inline const std::string& SampleDb() {
  static const std::string path = [] {
    std::string p = TempPath("sample.db");
    sampledb::SampleOptions o;
    o.lines = 4000;
    o.seed = 11;
    sampledb::CreateSampleDatabase(p, o);
    return p;
  }();
  return path;
}

}  // namespace sample_files
