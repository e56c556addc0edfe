#pragma once
// Pseudo-terminals: open a pair of a given size, start a program on its device
// side as the leader of a new session with the terminal as its controlling
// terminal, read and write the controlling side, resize, hang up and reap.
//
// Shared by the host's agent session and the management server's terminal
// relay; depends only on the helpers beside it in common/.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::pty {

// A pseudo-terminal operation failed; what() is the text a caller reports
// (for an operating-system failure "<description> (os error <n>)").
struct PtyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A terminal size in character cells (pixel sizes are always 0).
struct WindowSize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// The controlling side of a pseudo-terminal. Non-blocking and close-on-exec;
// every method may be called from any thread.
class Master {
 public:
  explicit Master(Fd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

  // Sets the terminal size (pixel sizes 0). Throws PtyError.
  void resize(WindowSize size) const;

  // Writes as much of `data` as the terminal accepts without blocking and
  // returns the number of bytes written (0 when it is full). Throws PtyError.
  std::size_t write_some(std::string_view data) const;

  // Writes all of `data`, waiting for room as needed. Returns false when
  // `wake_fd` (if given) became readable first. Throws PtyError, also when the
  // device side has closed and the terminal takes no more.
  bool write_all(std::string_view data, int wake_fd = -1) const;

  // Waits for output and reads up to `capacity` bytes. Returns the count read;
  // 0 when the terminal has closed (every device-side handle is gone) or the
  // read fails; nothing when `wake_fd` (if given) became readable first.
  // Throws PtyError only when waiting itself fails.
  std::optional<std::size_t> read(char* buffer, std::size_t capacity, int wake_fd = -1) const;

  // Reads up to `capacity` bytes that are already waiting, without waiting for
  // more. Returns 0 when none are (or the terminal has closed: the next read()
  // tells which).
  std::size_t read_waiting(char* buffer, std::size_t capacity) const;

  // Waits until the program has read everything written to the terminal so
  // far, or `limit` has passed (a program that does not read is not waited for
  // forever). Returns false when `wake_fd` (if given) became readable first.
  // Lets what follows arrive in a read of its own: a program that tells typed
  // keys from pasted text by how they are grouped sees the two apart.
  bool wait_until_read(std::chrono::milliseconds limit, int wake_fd = -1) const;

  // True when every device-side handle is closed (the program side is gone).
  bool hung_up() const;

  // The terminal's end-of-file character (normally Ctrl-D).
  char eof_char() const;

 private:
  Fd fd_;
};

// A freshly opened pair. The device side stays open in this process until
// released, so the terminal does not hang up before the program starts.
struct Pair {
  Master master;
  Fd device;
};

// Opens a pair of the given size. Throws PtyError.
Pair open_pair(WindowSize size);

struct SpawnOptions {
  std::string path;  // the program; a relative path counts from this process's directory
  std::vector<std::string> args;                 // arguments after argv[0] (argv[0] is `path`)
  std::vector<std::string> environment;          // NAME=VALUE, the complete environment
  std::optional<std::string> working_directory;  // absent: this process's directory
};

// A program started on a terminal. It leads its own session and process
// group, so the group id is its process id.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

  // Blocks until the program ends and reaps it. Returns its exit status, or
  // nothing when a signal ended it. Call from one thread only.
  std::optional<int> wait();

  // True once wait() has reaped the program.
  bool reaped() const;

  // Waits up to `timeout` for wait() to reap the program; true when it has.
  bool wait_reaped(std::chrono::milliseconds timeout) const;

  // Sends `signal` to the program's process group while the program has not
  // been reaped (so the id cannot belong to anyone else). False if not sent.
  bool signal_group(int signal) const;

  // What closing a terminal window does: SIGHUP to the process group, then,
  // if the program has not ended within `grace`, SIGKILL. Blocks up to `grace`.
  // Needs a concurrent wait() to notice the end.
  void hang_up(std::chrono::milliseconds grace) const;

 private:
  pid_t pid_;
  mutable std::mutex mutex_;
  mutable std::condition_variable reaped_changed_;
  bool reaped_ = false;
};

// Starts a program on the device side of `pair` as the leader of a new session
// with that terminal as its controlling terminal and standard streams. Signal
// dispositions and the signal mask start at their defaults; no other
// descriptor of this process is inherited. Throws PtyError with the
// operating system's error text when the program cannot be started (also when
// the working directory cannot be entered).
pid_t spawn(const Pair& pair, const SpawnOptions& options);

// A one-shot wake-up for threads blocked in Master::read or write_all.
class Wake {
 public:
  Wake();  // throws PtyError
  int fd() const { return read_end_.get(); }
  void trigger() const;  // idempotent, async-signal-safe

 private:
  Fd read_end_;
  Fd write_end_;
};

}  // namespace orvane::pty
