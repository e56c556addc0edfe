#include "host/update/bundle_version.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "common/json_input.hpp"
#include "common/utf8.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

// Both files are a few kilobytes; anything far larger is not one of ours.
constexpr size_t kMaxVersionFileBytes = 1024 * 1024;

using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, void (*)(plist_t)>;

}  // namespace

std::optional<std::string> info_plist_version(const fs::path& tree) {
  const auto text =
      read_regular_file((tree / "Contents/Info.plist").string(), kMaxVersionFileBytes);
  if (!text) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(text->data(), static_cast<uint32_t>(text->size()), &raw);
  const Plist root(raw, plist_free);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t item = plist_dict_get_item(root.get(), "CFBundleShortVersionString");
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(item, &value);
  if (value == nullptr) return std::nullopt;
  std::string version(value);
  std::free(value);
  return version;
}

std::optional<std::string> version_file_version(const fs::path& tree) {
  const auto text = read_regular_file((tree / "version").string(), kMaxVersionFileBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::string(trim_ascii(*text));
}

std::optional<std::string> declared_version(const fs::path& tree) {
  std::error_code ignored;
  if (fs::exists(tree / "Contents/Info.plist", ignored)) return info_plist_version(tree);
  return version_file_version(tree);
}

void check_declared_version(const fs::path& tree, const Version& offered, const Version& running) {
  const auto text = declared_version(tree);
  if (!text) throw UpdateError("the update was not installed: it does not declare its version");
  const auto declared = parse_version(*text);
  if (!declared || compare_versions(*declared, offered) != 0)
    throw UpdateError("the update was not installed: it declares version " + *text +
                      ", not the announced " + offered.to_string());
  if (!is_newer(*declared, running))
    throw UpdateError("the update was not installed: its version " + *text +
                      " is not newer than the running " + running.to_string());
}

}  // namespace orvane::update
