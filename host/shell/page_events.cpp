// Host events to the page. Any thread appends to a locked queue and schedules
// one main-loop source if none is pending; the source hands every pending event,
// in order, to the page in a single script call. Nothing is evaluated before the
// page has loaded.
#include <mutex>
#include <utility>
#include <vector>

#include "host/shell/gtk_internal.hpp"

namespace orvane::shell {
namespace {

using nlohmann::json;

class PageEventQueue : public EventSink {
 public:
  void emit(const std::string& name, json payload) override {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(name, std::move(payload));
    schedule_locked();
  }

  void attach(WebKitWebView* view) {
    std::lock_guard lock(mutex_);
    view_ = view;
  }

  void set_ready(bool ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
    if (ready_ && !pending_.empty()) schedule_locked();
  }

 private:
  void schedule_locked() {
    if (source_pending_ || !ready_ || view_ == nullptr) return;
    source_pending_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &PageEventQueue::drain, this, nullptr);
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<PageEventQueue*>(data);
    std::vector<std::pair<std::string, json>> batch;
    WebKitWebView* view;
    {
      std::lock_guard lock(self->mutex_);
      self->source_pending_ = false;
      if (!self->ready_) return G_SOURCE_REMOVE;
      batch.swap(self->pending_);
      view = self->view_;
    }
    if (batch.empty() || view == nullptr) return G_SOURCE_REMOVE;
    // Host events are for the host's page only; anything else gets none.
    if (!detail::view_shows_own_page()) return G_SOURCE_REMOVE;
    std::string script = "window.__orvaneDeliver([";
    for (size_t i = 0; i < batch.size(); ++i) {
      if (i) script += ',';
      script += json::array({batch[i].first, std::move(batch[i].second)})
                    .dump(-1, ' ', false, json::error_handler_t::replace);
    }
    // A script whose value is not plain data makes WebKit report an error.
    script += "]);void 0";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> pending_;
  WebKitWebView* view_ = nullptr;
  bool ready_ = false;
  bool source_pending_ = false;
};

PageEventQueue& queue() {
  static PageEventQueue instance;
  return instance;
}

}  // namespace

EventSink& page_events() { return queue(); }

void run_on_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace detail {
void attach_events_to(WebKitWebView* view) { queue().attach(view); }
void set_page_ready(bool ready) { queue().set_ready(ready); }
}  // namespace detail

}  // namespace orvane::shell
