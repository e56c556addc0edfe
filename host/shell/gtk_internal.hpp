#pragma once
// Shared between the GTK parts of the shell; not part of its interface.
#include <webkit2/webkit2.h>

#include "host/shell/shell.hpp"

namespace orvane::shell::detail {

// The page's script side of the bridge, injected at document start.
extern const char* const kBridgeScript;

// True when the main view shows the host's own page (main thread only). The
// bridge answers and host events are delivered only then.
bool view_shows_own_page();

// Adds the bridge's user script and message handler to a content manager.
void install_bridge(WebKitUserContentManager* manager, InvokeHandler on_invoke);

// Registers the orvane:// scheme (secure, CORS-enabled) on a web context.
void register_asset_scheme(WebKitWebContext* context, const std::string& content_security_policy);

// Tells the event queue which view to deliver to, and whether its page is loaded.
void attach_events_to(WebKitWebView* view);
void set_page_ready(bool ready);

// The page is being replaced: cancels the work it started.
void page_went_away();

// Runs a script in the window's page (main thread only; for tests and tools).
void evaluate_script(const std::string& script);

}  // namespace orvane::shell::detail
