// Page calls answered from the worker pool. Work belongs to the page that asked:
// when that page goes away (a reload, the idle lock's Resume), its work is
// cancelled, so no child process or busy worker outlives it.
#include <optional>

#include "host/shell/gtk_internal.hpp"
#include "host/shell/worker_pool.hpp"

namespace orvane::shell {
namespace {

// Main thread only.
std::shared_ptr<Cancellation>& current_page_work() {
  static std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
  return cancellation;
}

}  // namespace

void answer_from_worker(std::function<nlohmann::json()> work, std::shared_ptr<Reply> reply) {
  WorkerPool::Job job;
  job.cancellation = current_page_work();
  job.run = [work = std::move(work), reply]() mutable {
    // The reply is WebKit's: it must be settled and released on the main thread,
    // so this thread hands over its reference instead of keeping one.
    std::optional<nlohmann::json> value;
    std::string error;
    try {
      value = work();
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "the command failed";
    }
    run_on_main([reply = std::move(reply), value = std::move(value), error = std::move(error)] {
      if (value)
        reply->resolve(*value);
      else
        reply->reject(error);
    });
  };
  if (!workers().submit(job)) reply->reject("the host is busy: too many commands are waiting");
}

namespace detail {
void page_went_away() {
  current_page_work()->cancel();
  current_page_work() = std::make_shared<Cancellation>();
}
}  // namespace detail

}  // namespace orvane::shell
