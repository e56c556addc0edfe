#pragma once
// The desktop shell: one window with the system web view showing the page
// served from memory, a bridge for page calls and host events, and the main
// loop. The interface is platform-neutral; this implementation is GTK 3 +
// WebKitGTK 4.1.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/event_sink.hpp"

namespace orvane::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 1200;
  int height = 820;
  int min_width = 900;
  int min_height = 600;
};

// Everything the window needs, built before it opens.
struct AppContext {
  WindowConfig window;
  std::string content_security_policy;
  std::string entry_url;  // the page the window loads
};

// Builds the application context from the built-in settings; throws std::runtime_error.
AppContext build_app_context();

// The content-security policy for a given default management-server URL.
std::string content_security_policy_for(const std::string& server_url);

// The answer to one page call; settle it exactly once, on the main thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const nlohmann::json& value) = 0;
  virtual void reject(const std::string& error_text) = 0;
};

// Receives each page call on the main thread: the command name and its arguments.
using InvokeHandler = std::function<void(const std::string& command, const nlohmann::json& args,
                                         std::shared_ptr<Reply>)>;

struct RunOptions {
  bool automation = false;  // allow WebKitWebDriver to drive the window
  // Opens an http(s) address in the system's browser; the main view itself never
  // leaves the page (see navigation_policy.hpp).
  std::function<void(const std::string& url)> open_externally;
};

// Starts the toolkit; false when there is no display.
bool init_toolkit(int* argc, char*** argv);

// The sink that delivers host events to the page; usable from any thread.
EventSink& page_events();

// Runs `task` on the main thread soon; callable from any thread.
void run_on_main(std::function<void()> task);

// Runs `work` on the shell's worker pool and settles `reply` with its value, or
// with the text of what it threw, on the main thread. Call on the main thread.
// When the page that asked goes away, the work is cancelled (see
// common/cancellation.hpp) and its answer goes nowhere.
void answer_from_worker(std::function<nlohmann::json()> work, std::shared_ptr<Reply> reply);

// Opens the window, loads the page and runs the event loop until the window
// closes. Throws std::runtime_error when the window cannot run.
void run(const AppContext& context, InvokeHandler on_invoke, const RunOptions& options);

}  // namespace orvane::shell
