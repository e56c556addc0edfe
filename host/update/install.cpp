#include "host/update/install.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "common/os_error.hpp"
#include "common/process.hpp"
#include "common/utf8.hpp"
#include "host/update/bundle_version.hpp"
#include "host/update/update_error.hpp"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

// The swap with administrator rights. The paths arrive as the script's
// arguments and reach the shell only through `quoted form of`; the old bundle
// is deleted only once the new one is in place, and moved back otherwise.
constexpr const char* kElevatedScript[] = {
    "on run argv",
    "set installedBundle to quoted form of item 1 of argv",
    "set newBundle to quoted form of item 2 of argv",
    "set oldBundle to quoted form of item 3 of argv",
    "do shell script \"mv -f -- \" & installedBundle & \" \" & oldBundle & \" && { mv -f -- \" & "
    "newBundle & \" \" & installedBundle & \" || { mv -f -- \" & oldBundle & \" \" & "
    "installedBundle & \"; exit 1; }; } && rm -rf -- \" & oldBundle with administrator privileges",
    "end run",
};

int system_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A fresh private directory beside the bundle, so that the moves are renames
// within one file system; in the system's temporary directory when the bundle's
// directory cannot be written.
fs::path make_staging_dir(const fs::path& near, const std::string& prefix) {
  for (const fs::path& parent : {near, fs::temp_directory_path()}) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  throw UpdateError("cannot create a temporary directory for the update: " + os_error_text(errno));
}

// Removes the staging directories when the installation ends, whatever happens.
class Staging {
 public:
  explicit Staging(const fs::path& bundle) {
    const std::string name = bundle.filename().string();
    incoming_ = make_staging_dir(bundle.parent_path(), "." + name + ".new-");
    try {
      outgoing_ = make_staging_dir(bundle.parent_path(), "." + name + ".old-");
    } catch (...) {
      remove(incoming_);
      throw;
    }
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    remove(incoming_);
    if (!keep_outgoing_) remove(outgoing_);
  }
  const fs::path& incoming() const { return incoming_; }
  const fs::path& outgoing() const { return outgoing_; }
  void keep_outgoing() { keep_outgoing_ = true; }

 private:
  static void remove(const fs::path& dir) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path incoming_, outgoing_;
  bool keep_outgoing_ = false;
};

void install_elevated(const fs::path& bundle, const fs::path& replacement, const fs::path& aside) {
  std::vector<std::string> args;
  for (const char* line : kElevatedScript) {
    args.emplace_back("-e");
    args.emplace_back(line);
  }
  args.push_back(bundle.string());
  args.push_back(replacement.string());
  args.push_back(aside.string());
  CapturedOutput result;
  try {
    result = run_captured("osascript", args);
  } catch (const ProcessError& e) {
    throw UpdateError("cannot ask for administrator rights to install the update: " +
                      std::string(e.what()));
  }
  if (result.success()) return;
  const std::string detail(trim_ascii(utf8_lossy(result.err)));
  // -128 is the system's "User canceled." when the authorisation is declined.
  if (detail.find("-128") != std::string::npos)
    throw UpdateError("the update was not installed: the administrator authorisation was declined");
  throw UpdateError("the installation with administrator rights failed" +
                    (detail.empty() ? std::string() : ": " + detail));
}

void touch(const fs::path& bundle) {
  try {
    run_captured("touch", {bundle.string()});
  } catch (const ProcessError&) {
    // Only a hint for the system that the bundle changed.
  }
}

}  // namespace

fs::path bundle_of(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  if (executable.is_absolute() && macos.filename() == "MacOS" &&
      contents.filename() == "Contents" && contents.has_parent_path() &&
      contents.parent_path() != contents.root_path())
    return contents.parent_path();
  throw UpdateError("cannot install the update: the running program " + executable.string() +
                    " is not inside an application bundle (<bundle>/Contents/MacOS)");
}

void install_update(std::string_view archive, const fs::path& bundle, const Version& offered,
                    const Version& running, const InstallOptions& options) {
  const auto rename = options.hooks.rename ? options.hooks.rename : system_rename;
  Staging staging(bundle);
  unpack_archive(archive, staging.incoming(), options.limits);
  // The manifest is not signed, the archive is: a downgrade announced as an
  // update is refused here, before anything installed is touched.
  check_declared_version(staging.incoming(), offered, running);
  // The new bundle's root must not keep the private mode of a temporary directory.
  ::chmod(staging.incoming().c_str(), 0755);

  const fs::path aside = staging.outgoing() / bundle.filename();
  if (const int error = rename(bundle, aside); error != 0) {
    if (error != EACCES && error != EPERM)
      throw UpdateError("cannot move the installed bundle aside: " + os_error_text(error));
    install_elevated(bundle, staging.incoming(), aside);
  } else if (const int error = rename(staging.incoming(), bundle); error != 0) {
    const std::string why = os_error_text(error);
    if (const int restore = rename(aside, bundle); restore != 0) {
      staging.keep_outgoing();
      throw UpdateError("cannot move the new bundle into place: " + why +
                        "; the previous bundle could not be moved back (" + os_error_text(restore) +
                        ") and is kept at " + aside.string());
    }
    throw UpdateError("cannot move the new bundle into place: " + why +
                      "; the previous bundle was restored");
  }
  touch(bundle);
}

}  // namespace orvane::update
