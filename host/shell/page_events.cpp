// Host events to the page. Any thread appends to a locked queue and schedules
// one main-loop source if none is pending; the source hands every pending event,
// in order, to the page in a single script call. Nothing is evaluated before the
// page has loaded. At most two calls are in the page at a time: a third waits
// until the page has run the first, so a flood reaches the page in a few large
// calls instead of one per event (each call costs the web process far more than
// its events do). The second is already on its way while the page runs the
// first: with one, a page that parses faster than the answer comes back sat
// waiting for output.
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "host/shell/gtk_internal.hpp"

namespace orvane::shell {
namespace {

using nlohmann::json;

constexpr std::size_t kCallBytes = 1024 * 1024;
constexpr int kCallsInPage = 2;  // the page runs them in the order they were sent

// What a GVariant string can hold: UTF-8 without NUL.
bool carries_as_argument(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// A checked text as a GVariant string that owns it: no second check, no copy
// (a flood is megabytes a second of these).
GVariant* take_as_string(std::string&& text) {
  auto* owned = new std::string(std::move(text));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
      [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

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
    if (source_pending_ || calls_in_page_ >= kCallsInPage || !ready_ || view_ == nullptr) return;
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
      // Events in order, up to about kCallBytes of text per call: a page
      // that is far behind gets its backlog in calls of a bounded size.
      std::size_t bytes = 0;
      while (!self->pending_.empty() && (batch.empty() || bytes < kCallBytes)) {
        const json& payload = self->pending_.front().second;
        bytes += payload.is_string() ? payload.get_ref<const std::string&>().size() : 64;
        batch.push_back(std::move(self->pending_.front()));
        self->pending_.pop_front();
      }
      view = self->view_;
    }
    if (batch.empty() || view == nullptr) return G_SOURCE_REMOVE;
    // Host events are for the host's page only; anything else gets none.
    if (!detail::view_shows_own_page()) {
      std::lock_guard lock(self->mutex_);
      self->pending_.clear();
      return G_SOURCE_REMOVE;
    }
    // The events go as arguments, not as script source: compiling a script
    // around a large text costs the web process several times what reading
    // it does. A text payload (the agent's output) is a string argument of
    // its own, which the page takes as it is instead of parsing an escaped
    // copy; in the JSON text of the events it stands as [name, null, key].
    // A text a string argument cannot carry (not UTF-8, or holding NUL) goes
    // in the JSON, made valid there.
    std::string events = "[";
    GVariantBuilder texts;
    g_variant_builder_init(&texts, G_VARIANT_TYPE_VARDICT);
    std::size_t text_count = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (i) events += ',';
      json& payload = batch[i].second;
      if (payload.is_string() && carries_as_argument(payload.get_ref<const std::string&>())) {
        const std::string key = std::to_string(text_count++);
        g_variant_builder_add(&texts, "{sv}", key.c_str(),
                              take_as_string(std::move(payload.get_ref<std::string&>())));
        events += json::array({batch[i].first, nullptr, key}).dump();
        continue;
      }
      events += json::array({batch[i].first, std::move(payload)})
                    .dump(-1, ' ', false, json::error_handler_t::replace);
    }
    events += ']';
    {
      std::lock_guard lock(self->mutex_);
      ++self->calls_in_page_;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "events", g_variant_new_string(events.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "texts", g_variant_builder_end(&texts));
    static constexpr std::string_view kDeliver =
        "window.__orvaneDeliver(JSON.parse(events), texts);";
    webkit_web_view_call_async_javascript_function(
        view, kDeliver.data(), static_cast<gssize>(kDeliver.size()),
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, &PageEventQueue::script_ran,
        self);
    return G_SOURCE_REMOVE;
  }

  // Called on the main loop once the page has run a call (or failed to).
  static void script_ran(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<PageEventQueue*>(data);
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr)) {
      g_object_unref(value);
    }
    std::lock_guard lock(self->mutex_);
    --self->calls_in_page_;
    if (!self->pending_.empty()) self->schedule_locked();
  }

  std::mutex mutex_;
  std::deque<std::pair<std::string, json>> pending_;
  WebKitWebView* view_ = nullptr;
  bool ready_ = false;
  bool source_pending_ = false;
  int calls_in_page_ = 0;  // calls sent to the page that have not finished
};

PageEventQueue& queue() {
  static PageEventQueue instance;
  return instance;
}

}  // namespace

EventSink& page_events() {
  return queue();
}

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
void attach_events_to(WebKitWebView* view) {
  queue().attach(view);
}
void set_page_ready(bool ready) {
  queue().set_ready(ready);
}
}  // namespace detail

}  // namespace orvane::shell
