#pragma once
#include <filesystem>
#include <optional>

namespace orvane {

// The path of the running program's executable as the operating system reports
// it; nothing when it cannot tell. Defined per platform (darwin/, linux/).
std::optional<std::filesystem::path> executable_path();

}  // namespace orvane
