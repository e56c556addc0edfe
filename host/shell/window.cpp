// The window `main` with its web view, the automation hook for WebKitWebDriver,
// and the main loop.
#include <gtk/gtk.h>

#include <stdexcept>

#include "host/shell/gtk_internal.hpp"
#include "host/shell/navigation_policy.hpp"
#include "host/shell/web_data.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::shell {
namespace {

using namespace detail;

WebKitWebView* g_view = nullptr;
std::string g_own_origin;  // the origin of the page the window loads
std::function<void(const std::string&)> g_open_externally;

// The main view stays on the page: navigations elsewhere are refused (web
// addresses go to the system's browser), and no page opens a window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string target = uri ? uri : "";
  const NavigationVerdict verdict = judge_navigation(g_own_origin, target);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      verdict == NavigationVerdict::Allow) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Only a person's click hands an address to the browser; a script's
  // navigation or window is refused and goes nowhere.
  if (verdict == NavigationVerdict::OpenExternally && g_open_externally &&
      webkit_navigation_action_is_user_gesture(action))
    g_open_externally(target);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) {
    set_page_ready(false);
    page_went_away();
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    set_page_ready(true);
    // For benchmarks and scripts that wait for the page.
    if (g_getenv("ORVANE_REPORT_LOAD") != nullptr) g_printerr("orvane: page loaded\n");
  }
}

// WebKitWebDriver asks for a browsing context: hand it the one window's view.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return g_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(settings::kProductName).c_str());
  webkit_application_info_set_version(info, 0, 11, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

GtkWidget* create_window(const WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, config.label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
  gtk_window_set_deletable(GTK_WINDOW(window), TRUE);
  // Closing the window ends the application; nothing holds it open.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

}  // namespace

namespace detail {
bool view_shows_own_page() {
  if (g_view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(g_view);
  return uri != nullptr && is_own_page(g_own_origin, uri);
}

void evaluate_script(const std::string& script) {
  if (g_view == nullptr || !view_shows_own_page()) return;
  const std::string wrapped = script + ";void 0";
  webkit_web_view_evaluate_javascript(g_view, wrapped.c_str(), static_cast<gssize>(wrapped.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}
}  // namespace detail

bool init_toolkit(int* argc, char*** argv) {
  return gtk_init_check(argc, argv);
}

void run(const AppContext& context, InvokeHandler on_invoke, const RunOptions& options) {
  // Before the web view writes anything there, and again once it has: what it
  // wrote meanwhile sat in a folder nobody else can enter.
  keep_web_data_private();
  WebKitWebContext* web_context = webkit_web_context_new();
  register_asset_scheme(web_context, context.content_security_policy);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content, std::move(on_invoke));

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, !settings::kDevPageUrl.empty());
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, options.automation);
  webkit_settings_set_javascript_can_access_clipboard(web_settings, TRUE);
  // The page is a terminal and forms: compositing on the GPU buys nothing here and
  // costs the web process about 90 MB (with software GL, about a fifth of the host).
  webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, "settings",
      web_settings, "is-controlled-by-automation", options.automation, nullptr));
  if (g_view == nullptr) throw std::runtime_error("could not create the web view");
  attach_events_to(g_view);
  g_signal_connect(g_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_own_origin = origin_of(context.entry_url);
  g_open_externally = options.open_externally;
  g_signal_connect(g_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  GtkWidget* window = create_window(context.window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  webkit_web_view_load_uri(g_view, context.entry_url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(g_view));

  gtk_main();
  keep_web_data_private();
}

}  // namespace orvane::shell
