#include "common/pty/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/os_error.hpp"
#include "common/process.hpp"
#include "common/pty/pty_platform.hpp"

namespace orvane::pty {
namespace {

[[noreturn]] void fail_with_errno() {
  throw PtyError(os_error_text(errno));
}

void set_flags(int fd, int add_fl, int add_fd) {
  if (add_fl != 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | add_fl);
  if (add_fd != 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | add_fd);
}

Fd open_controlling_side() {
  const int fd = platform::open_controlling_side();
  if (fd < 0) fail_with_errno();
  return Fd(fd);
}

std::string device_name(int controlling_fd) {
  std::string name = platform::device_name(controlling_fd);
  if (name.empty()) fail_with_errno();
  return name;
}

// Waits until `fd` is ready for `events` or `wake_fd` is readable. Returns the
// revents of `fd`, or -1 when woken.
int wait_ready(int fd, short events, int wake_fd) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  for (;;) {
    const int rc = ::poll(fds, count, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      fail_with_errno();
    }
    if (count == 2 && fds[1].revents != 0) return -1;
    if (fds[0].revents != 0) return fds[0].revents;
  }
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(int device, int error_fd, const char* path, char* const* argv,
                             char* const* envp, const char* directory) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);

  int step_failed = 0;
  if (::setsid() < 0 || ::ioctl(device, TIOCSCTTY, 0) < 0) step_failed = errno;
  if (step_failed == 0) {
    for (int target = 0; target < 3; ++target)
      if (::dup2(device, target) < 0) step_failed = errno;
  }
  if (step_failed == 0 && device > 2) ::close(device);
  if (step_failed == 0) platform::close_inherited_on_exec();
  if (step_failed == 0 && directory != nullptr && ::chdir(directory) < 0) step_failed = errno;
  if (step_failed == 0) {
    ::execve(path, argv, envp);
    step_failed = errno;
  }
  ssize_t ignored = ::write(error_fd, &step_failed, sizeof step_failed);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Master::resize(WindowSize size) const {
  winsize ws = {};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) < 0) fail_with_errno();
}

std::size_t Master::write_some(std::string_view data) const {
  if (data.empty()) return 0;
  for (;;) {
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    fail_with_errno();
  }
}

bool Master::write_all(std::string_view data, int wake_fd) const {
  while (!data.empty()) {
    const std::size_t n = write_some(data);
    data.remove_prefix(n);
    if (n != 0) continue;
    const int ready = wait_ready(fd_.get(), POLLOUT, wake_fd);
    if (ready < 0) return false;
    // Nobody will ever drain a terminal whose device side has closed.
    if ((ready & POLLOUT) == 0 && (ready & (POLLHUP | POLLERR)) != 0)
      throw PtyError(os_error_text(EIO));
  }
  return true;
}

bool Master::wait_until_read(std::chrono::milliseconds limit, int wake_fd) const {
  using Clock = std::chrono::steady_clock;
  // What the program has not read yet waits in the device side's input queue,
  // which only a handle of that side can measure.
  const std::string device = platform::device_name(fd_.get());
  Fd peer(device.empty() ? -1 : ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const auto unread = [&]() -> int {
    int count = 0;
    return peer.valid() && ::ioctl(peer.get(), FIONREAD, &count) == 0 ? count : 0;
  };
  // Bytes just written reach that queue a moment later (the kernel hands them
  // over asynchronously): only an empty queue seen twice, a poll apart, counts.
  constexpr auto kPoll = std::chrono::milliseconds(1);
  const auto deadline = Clock::now() + limit;
  int empty_in_a_row = 0;
  for (;;) {
    pollfd wake{wake_fd, POLLIN, 0};
    const int rc = ::poll(&wake, wake_fd >= 0 ? 1 : 0, static_cast<int>(kPoll.count()));
    if (rc > 0) return false;
    if (rc < 0 && errno != EINTR) fail_with_errno();
    empty_in_a_row = unread() == 0 ? empty_in_a_row + 1 : 0;
    if (empty_in_a_row >= 2 || Clock::now() >= deadline) return true;
  }
}

bool Master::hung_up() const {
  pollfd fd = {fd_.get(), POLLOUT, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR)) != 0;
}

std::optional<std::size_t> Master::read(char* buffer, std::size_t capacity, int wake_fd) const {
  for (;;) {
    if (wait_ready(fd_.get(), POLLIN, wake_fd) < 0) return std::nullopt;
    const ssize_t n = ::read(fd_.get(), buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return 0;  // EIO: the device side has closed
  }
}

std::size_t Master::read_waiting(char* buffer, std::size_t capacity) const {
  // The controlling side is non-blocking: an empty terminal answers EAGAIN.
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, capacity);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

char Master::eof_char() const {
  termios attributes = {};
  if (::tcgetattr(fd_.get(), &attributes) == 0 && attributes.c_cc[VEOF] != 0)
    return static_cast<char>(attributes.c_cc[VEOF]);
  return '\x04';
}

Pair open_pair(WindowSize size) {
  Fd master_fd = open_controlling_side();
  if (::grantpt(master_fd.get()) != 0 || ::unlockpt(master_fd.get()) != 0) fail_with_errno();
  const std::string name = device_name(master_fd.get());
  const int device = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (device < 0) fail_with_errno();
  Pair pair{Master(std::move(master_fd)), Fd(device)};
  set_flags(pair.master.fd(), O_NONBLOCK, 0);
  pair.master.resize(size);
  return pair;
}

pid_t spawn(const Pair& pair, const SpawnOptions& options) {
  if (!pair.device.valid()) throw PtyError(os_error_text(EBADF));
  // The child changes directory before exec, so a relative program path is
  // made absolute against ours first.
  std::string path = options.path;
  if (!path.empty() && path.front() != '/') {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute.string();
  }
  std::vector<std::string> argv_storage{options.path};
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_storage = options.environment;
  auto argv = c_strings(argv_storage);
  auto envp = c_strings(env_storage);
  const char* directory = options.working_directory ? options.working_directory->c_str() : nullptr;

  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) fail_with_errno();
  Fd error_read(error_pipe[0]), error_write(error_pipe[1]);

  const pid_t pid = ::fork();
  if (pid < 0) fail_with_errno();
  if (pid == 0)
    exec_child(pair.device.get(), error_write.get(), path.c_str(), argv.data(), envp.data(),
               directory);
  error_write.reset();

  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(error_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw PtyError(os_error_text(child_errno));
  }
  return pid;
}

std::optional<int> Child::wait() {
  // Wait for the end without reaping first, then reap under the lock, so that
  // signal_group never targets an id the system may have handed out again.
  siginfo_t info = {};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  pid_t rc;
  {
    std::lock_guard lock(mutex_);
    while ((rc = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  reaped_changed_.notify_all();
  if (rc == pid_ && WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

bool Child::reaped() const {
  std::lock_guard lock(mutex_);
  return reaped_;
}

bool Child::wait_reaped(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return reaped_changed_.wait_for(lock, timeout, [this] { return reaped_; });
}

bool Child::signal_group(int signal) const {
  // Until waitpid has reaped the leader its id stays taken, so the group id
  // cannot have been reused. wait() marks the reaping under the same lock, and
  // the zombie keeps the id until then.
  std::lock_guard lock(mutex_);
  if (reaped_) return false;
  return ::kill(-pid_, signal) == 0 || ::kill(pid_, signal) == 0;
}

void Child::hang_up(std::chrono::milliseconds grace) const {
  signal_group(SIGHUP);
  signal_group(SIGCONT);  // a stopped job must wake to see the hang-up
  if (!wait_reaped(grace)) signal_group(SIGKILL);
}

Wake::Wake() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fail_with_errno();
  read_end_ = Fd(fds[0]);
  write_end_ = Fd(fds[1]);
}

void Wake::trigger() const {
  const char byte = 1;
  ssize_t ignored = ::write(write_end_.get(), &byte, 1);
  (void)ignored;
}

}  // namespace orvane::pty
