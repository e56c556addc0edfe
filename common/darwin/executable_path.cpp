#include "common/executable_path.hpp"

#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

namespace orvane {

std::optional<std::filesystem::path> executable_path() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  return std::filesystem::path(buffer.data());
}

}  // namespace orvane
