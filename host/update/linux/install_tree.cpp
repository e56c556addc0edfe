#include "host/update/linux/install_tree.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "common/os_error.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "host/update/bundle_version.hpp"
#include "host/update/unpack.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update::linux {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "bin/orvane";
constexpr const char* kVersionFile = "version";

// The swap with administrator rights, for a tree the user may not write (one
// installed for all users). The paths arrive as the shell's positional
// parameters, never inside the script's text. The new tree is copied beside the
// old one (so the final moves stay on one file system) and owned by root; the
// old tree is deleted only once the new one is in place, and moved back otherwise.
constexpr const char* kElevatedScript = R"SH(set -eu
tree=$1 incoming=$2
parent=$(dirname -- "$tree")
new=$(mktemp -d -- "$parent/.orvane.new-XXXXXX")
old=$(mktemp -d -- "$parent/.orvane.old-XXXXXX")
trap 'rm -rf -- "$new" "$old"' EXIT
cp -a -- "$incoming/." "$new/"
chown -R 0:0 -- "$new"
chmod 755 -- "$new"
mv -- "$tree" "$old/tree"
if ! mv -- "$new" "$tree"; then
  mv -- "$old/tree" "$tree" && exit 1
  trap - EXIT
  rm -rf -- "$new"
  echo "the new tree could not be moved into place; the previous tree is kept at $old/tree" >&2
  exit 1
fi
)SH";

bool is_permission_error(int error) {
  return error == EACCES || error == EPERM;
}

int system_exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int system_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove_tree(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A fresh private directory beside the tree, so that the swap stays within one
// file system. A tree whose parent the user cannot write (a system-wide
// installation) is refused here, before anything changed.
fs::path make_sibling_dir(const fs::path& tree, const char* kind) {
  std::string pattern =
      (tree.parent_path() / ("." + tree.filename().string() + kind + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw UpdateError("cannot install the update beside " + tree.string() + ": " +
                      os_error_text(errno));
  return pattern;
}

// A directory beside the tree when the user may write there; otherwise (nothing)
// the swap needs administrator rights.
std::optional<fs::path> try_sibling_dir(const fs::path& tree) {
  std::string pattern =
      (tree.parent_path() / ("." + tree.filename().string() + ".new-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) return fs::path(pattern);
  if (is_permission_error(errno)) return std::nullopt;
  throw UpdateError("cannot install the update beside " + tree.string() + ": " +
                    os_error_text(errno));
}

fs::path private_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "orvane-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw UpdateError("cannot create a temporary directory for the update: " +
                      os_error_text(errno));
  return pattern;
}

void install_elevated(const fs::path& tree, const fs::path& incoming) {
  CapturedOutput result;
  try {
    result = run_captured(
        "pkexec", {"/bin/sh", "-c", kElevatedScript, "sh", tree.string(), incoming.string()});
  } catch (const ProcessError& e) {
    throw UpdateError("cannot ask for administrator rights to install the update: " +
                      std::string(e.what()));
  }
  if (result.success()) return;
  // pkexec: 126 when the authorisation dialog was dismissed, 127 when not authorised.
  if (result.exit_code == 126 || result.exit_code == 127)
    throw UpdateError("the update was not installed: the administrator authorisation was declined");
  const std::string detail(trim_ascii(utf8_lossy(result.err)));
  throw UpdateError("the installation with administrator rights failed" +
                    (detail.empty() ? std::string() : ": " + detail));
}

// Removes the directory at the end of the scope unless told to keep it.
class ScopedDir {
 public:
  explicit ScopedDir(fs::path dir) : dir_(std::move(dir)) {}
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  ~ScopedDir() {
    if (!keep_) remove_tree(dir_);
  }
  const fs::path& path() const { return dir_; }
  void keep() { keep_ = true; }

 private:
  fs::path dir_;
  bool keep_ = false;
};

void check_is_tree(const fs::path& dir) {
  struct stat info;
  if (::stat((dir / kProgram).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_mode & S_IXUSR) == 0 || !fs::is_regular_file(dir / kVersionFile))
    throw UpdateError(std::string("the update archive is not an installed tree: it needs ") +
                      kProgram + " and " + kVersionFile);
}

// Moves the old tree aside and the new one into place; moves the old one back
// when the new one cannot take its place.
void swap_by_renames(const fs::path& tree, const fs::path& incoming,
                     const std::function<int(const fs::path&, const fs::path&)>& rename) {
  ScopedDir outgoing(make_sibling_dir(tree, ".old-"));
  const fs::path aside = outgoing.path() / tree.filename();
  if (const int error = rename(tree, aside); error != 0)
    throw UpdateError("cannot move the installed tree aside: " + os_error_text(error));
  if (const int error = rename(incoming, tree); error != 0) {
    const std::string why = os_error_text(error);
    if (const int restore = rename(aside, tree); restore != 0) {
      outgoing.keep();
      throw UpdateError("cannot move the new tree into place: " + why +
                        "; the previous tree could not be moved back (" + os_error_text(restore) +
                        ") and is kept at " + aside.string());
    }
    throw UpdateError("cannot move the new tree into place: " + why +
                      "; the previous tree was restored");
  }
}

}  // namespace

fs::path tree_of(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  const fs::path tree = bin.parent_path();
  if (executable.is_absolute() && bin.filename() == "bin" && tree != tree.root_path() &&
      fs::is_regular_file(tree / kVersionFile))
    return tree;
  throw UpdateError("cannot install the update: the running program " + executable.string() +
                    " is not inside an installed tree (<tree>/bin beside <tree>/version)");
}

void install_tree(std::string_view archive, const fs::path& tree, const Version& offered,
                  const Version& running, const InstallOptions& options,
                  const TreeSwapHooks& hooks) {
  const auto exchange = hooks.exchange ? hooks.exchange : system_exchange;
  const auto rename = hooks.rename ? hooks.rename : system_rename;

  const auto beside = try_sibling_dir(tree);
  ScopedDir incoming(beside ? *beside : private_temp_dir());
  unpack_archive(archive, incoming.path(), options.limits);
  check_is_tree(incoming.path());
  check_declared_version(incoming.path(), offered, running);
  // The new tree's root must not keep the private mode of a temporary directory.
  ::chmod(incoming.path().c_str(), 0755);

  const int error = beside ? exchange(incoming.path(), tree) : EACCES;
  if (is_permission_error(error)) {
    install_elevated(tree, incoming.path());
  } else if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    swap_by_renames(tree, incoming.path(), rename);
  } else if (error != 0) {
    throw UpdateError("cannot swap the new tree into place: " + os_error_text(error));
  }
  // After the exchange (or the renames) the incoming directory holds the old
  // tree, or nothing: it is removed with the scope.
}

}  // namespace orvane::update::linux
