#include "common/cancellation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvane {
namespace {

thread_local std::shared_ptr<Cancellation> t_current;

}  // namespace

Cancellation::Cancellation() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

Cancellation::~Cancellation() {
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void Cancellation::cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  if (wake_write_ < 0) return;
  const char byte = 1;
  while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
}

CancellationScope::CancellationScope(std::shared_ptr<Cancellation> cancellation)
    : previous_(std::move(t_current)) {
  t_current = std::move(cancellation);
}

CancellationScope::~CancellationScope() {
  t_current = std::move(previous_);
}

const std::shared_ptr<Cancellation>& current_cancellation() {
  return t_current;
}

bool cancellation_requested() {
  return t_current && t_current->cancelled();
}

}  // namespace orvane
