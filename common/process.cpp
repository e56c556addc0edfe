#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "common/cancellation.hpp"
#include "common/environment.hpp"
#include "common/os_error.hpp"
#include "common/utf8.hpp"

namespace orvane {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Spawns the program with the given descriptors for 0, 1 and 2; -1 means /dev/null.
// With `own_group` the child leads a new process group, so that everything it
// starts can be ended together.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const ProcessOptions& options, int out_fd, int err_fd, bool own_group = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (options.working_directory)
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Children start with default signal dispositions and an empty mask, whatever
  // GTK or our threads have set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<std::string> argv_storage;
  argv_storage.push_back(program);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  auto argv = c_strings(argv_storage);
  std::vector<std::string> env_storage =
      options.environment ? *options.environment : current_environment();
  auto envp = c_strings(env_storage);

  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw ProcessError(os_error_text(rc));
  return pid;
}

std::optional<int> wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

constexpr const char* kCancelledText = "cancelled: the page that asked has gone away";

}  // namespace

CapturedOutput run_captured(const std::string& program, const std::vector<std::string>& args,
                            const ProcessOptions& options) {
  // Work that may be cancelled gets a wake-up descriptor to poll beside the
  // output, and a child in its own process group to end with all it started.
  const std::shared_ptr<Cancellation> cancellation = current_cancellation();
  if (cancellation && cancellation->cancelled()) throw ProcessError(kCancelledText);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw ProcessError(os_error_text(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw ProcessError(os_error_text(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  const pid_t pid =
      spawn(program, args, options, out_write.fd, err_write.fd, cancellation != nullptr);
  out_write.reset();
  err_write.reset();

  CapturedOutput result;
  pollfd fds[3] = {{out_read.fd, POLLIN, 0},
                   {err_read.fd, POLLIN, 0},
                   {cancellation ? cancellation->wake_fd() : -1, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  char buffer[16384];
  bool cancelled = false;
  while (open_streams > 0) {
    if (cancellation && cancellation->cancelled()) {
      cancelled = true;
      break;
    }
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (cancelled) {
    ::kill(-pid, SIGKILL);
    wait_exit_code(pid);
    throw ProcessError(kCancelledText);
  }
  result.exit_code = wait_exit_code(pid);
  return result;
}

void spawn_detached(const std::string& program, const std::vector<std::string>& args,
                    const ProcessOptions& options) {
  const pid_t pid = spawn(program, args, options, -1, -1);
  std::thread([pid] { wait_exit_code(pid); }).detach();
}

std::string machine_name() {
  try {
    return std::string(trim_unicode(utf8_lossy(run_captured("hostname", {}).out)));
  } catch (const ProcessError&) {
    return "";
  }
}

std::vector<std::string> environment_without(const std::vector<std::string>& env,
                                             const std::string& name) {
  std::vector<std::string> out;
  const std::string prefix = name + "=";
  for (const auto& entry : env)
    if (entry.rfind(prefix, 0) != 0) out.push_back(entry);
  return out;
}

void environment_set(std::vector<std::string>& env, const std::string& name,
                     const std::string& value) {
  env = environment_without(env, name);
  env.push_back(name + "=" + value);
}

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace orvane
