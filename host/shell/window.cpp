// The window `main` with its web view, the automation hook for WebKitWebDriver,
// and the main loop.
#include <gtk/gtk.h>

#include "host/shell/gtk_internal.hpp"
#include "orvane/build_settings.hpp"

namespace orvane::shell {
namespace {

using namespace detail;

WebKitWebView* g_view = nullptr;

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
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) { return g_view; }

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
void evaluate_script(const std::string& script) {
  if (g_view == nullptr) return;
  const std::string wrapped = script + ";void 0";
  webkit_web_view_evaluate_javascript(g_view, wrapped.c_str(), static_cast<gssize>(wrapped.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}
}  // namespace detail

bool init_toolkit(int* argc, char*** argv) { return gtk_init_check(argc, argv); }

void run(const AppContext& context, InvokeHandler on_invoke, const RunOptions& options) {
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

  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, "settings", web_settings,
                                        "is-controlled-by-automation", options.automation, nullptr));
  if (g_view == nullptr) throw ShellError("could not create the web view");
  attach_events_to(g_view);
  g_signal_connect(g_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* window = create_window(context.window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  webkit_web_view_load_uri(g_view, context.entry_url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(g_view));

  gtk_main();
}

}  // namespace orvane::shell
