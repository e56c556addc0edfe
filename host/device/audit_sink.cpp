#include "host/device/audit_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "common/os_error.hpp"
#include "host/device/probe.hpp"
#include "host/shell/app_paths.hpp"
#include "host/shell/shell.hpp"

namespace orvane::device {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail_with_errno(int error_number) {
  throw std::runtime_error(os_error_text(error_number));
}

// Creates `dir` and any missing parents (0777 reduced by the umask). An existing
// directory is fine; anything else already at that path is the mkdir error.
void create_directory_tree(const fs::path& dir) {
  if (dir.empty()) return;
  if (::mkdir(dir.c_str(), 0777) == 0) return;
  const int error = errno;
  if (error == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
    create_directory_tree(dir.parent_path());
    if (::mkdir(dir.c_str(), 0777) == 0 || directory_exists(dir)) return;
    fail_with_errno(errno);
  }
  if (directory_exists(dir)) return;
  fail_with_errno(error);
}

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void append_audit_line(const fs::path& directory, const nlohmann::json& entry) {
  create_directory_tree(directory);
  const fs::path file = directory / "audit.jsonl";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail_with_errno(errno);
  File closer(fd);

  // The compact form never holds a raw line feed, so one call is one line. The
  // line goes out in one write where the system allows, so appends from another
  // process do not interleave with it.
  const std::string line =
      entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_with_errno(errno);
    }
    written += static_cast<size_t>(n);
  }
}

void native_log(const nlohmann::json& entry) {
  append_audit_line(shell::app_data_dir(), entry);
}

}  // namespace orvane::device
