#include "server/src/store/postgres/change_listener.hpp"

#include <poll.h>

#include <chrono>
#include <memory>

namespace orvane::server::pg {

ChangeListener::ChangeListener(ConnectionSettings settings) : settings_(std::move(settings)) {
  thread_ = std::thread([this] { listen_loop(); });
}

ChangeListener::~ChangeListener() {
  stopping_ = true;
  thread_.join();
}

void ChangeListener::listen_loop() {
  using namespace std::chrono_literals;
  while (!stopping_) {
    std::unique_ptr<Connection> conn;
    try {
      conn = std::make_unique<Connection>(settings_);
      conn->exec("LISTEN orvane_changes");
    } catch (const StoreError&) {
      ++counter_;
      // The database is away: try again shortly, still able to stop.
      for (int i = 0; i < 10 && !stopping_; ++i) std::this_thread::sleep_for(100ms);
      continue;
    }
    // Anything committed before LISTEN took effect was not announced.
    ++counter_;
    while (!stopping_ && conn->healthy()) {
      pollfd fd{PQsocket(conn->raw()), POLLIN, 0};
      // Wakes at least every 100 ms to notice a stop request.
      if (::poll(&fd, 1, 100) <= 0) continue;
      if (!PQconsumeInput(conn->raw())) break;
      bool any = false;
      while (PGnotify* n = PQnotifies(conn->raw())) {
        any = true;
        PQfreemem(n);
      }
      if (any) ++counter_;
    }
    ++counter_;
  }
}

}  // namespace orvane::server::pg
