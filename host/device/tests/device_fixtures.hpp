#pragma once
// Fixture builders for the device tests: fake macOS programs and small trees of
// applications and browser profiles under a temporary file-system root.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common/testing/temp_dir.hpp"

namespace orvane::device::testing {

namespace fs = std::filesystem;
using orvane::testing::TempDir;

// Writes an executable shell script `bin/<name>` under `dir`; returns `bin`.
inline fs::path write_program(const TempDir& dir, const std::string& name,
                              const std::string& body) {
  dir.write("bin/" + name, "#!/bin/sh\n" + body, 0755);
  return dir / "bin";
}

inline fs::path make_dir(const fs::path& path) {
  fs::create_directories(path);
  return path;
}

// Writes `<dir>/<relative>` holding the compact JSON of `value`.
inline fs::path write_json(const fs::path& dir, const std::string& relative,
                           const nlohmann::json& value) {
  const fs::path file = dir / relative;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << value.dump(2);
  return file;
}

// A Chromium extension as the browser unpacks it:
// <profile>/Extensions/<id>/<version>_0/manifest.json. Returns the version directory.
inline fs::path chrome_extension(const fs::path& profile, const std::string& id,
                                 const nlohmann::json& manifest,
                                 const std::string& version = "1.0.0") {
  const fs::path version_dir = profile / "Extensions" / id / (version + "_0");
  write_json(version_dir, "manifest.json", manifest);
  return version_dir;
}

// A 32-letter Chromium extension id (letters a to p) made from a number.
inline std::string extension_id(unsigned number) {
  std::string id(32, 'a');
  for (int i = 31; i >= 0 && number > 0; --i, number /= 16)
    id[i] = static_cast<char>('a' + number % 16);
  return id;
}

}  // namespace orvane::device::testing
