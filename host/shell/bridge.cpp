// The bridge between the page and the host: window.__ORVANE__.invoke/listen on
// the page side, one script message handler with reply on the host side.
#include <glib.h>

#include <string>
#include <string_view>

#include "host/shell/gtk_internal.hpp"

namespace orvane::shell::detail {

// Runs once per document: a second run returns early because window.__ORVANE__ is already set.
// Each listen call wraps its handler in a new entry object, so a handler registered twice is
// called twice and each registration is removed separately. deliver walks a copy of the set, so a
// handler may add or remove listeners while it runs, and one that throws does not stop the others.
const char* const kBridgeScript = R"JS(
(() => {
  "use strict";
  if (window.__ORVANE__) return;
  const channel = window.webkit.messageHandlers.orvane;
  const listeners = new Map();
  // Calls and answers cross as JSON text: the web view copies a string across
  // in a fraction of the time it takes to clone an object, and the host reads
  // JSON either way. A value JSON cannot hold (a cycle, a BigInt) throws here.
  const invoke = (command, args) =>
    channel.postMessage(JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args })).then((reply) => {
      const answer = typeof reply === "string" ? JSON.parse(reply) : null;
      if (answer && answer.ok === true) return answer.value;
      throw answer && typeof answer.error === "string" ? answer.error : "the host sent no answer";
    });
  const listen = (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = { handler };
    listeners.get(name).add(entry);
    return Promise.resolve(() => { listeners.get(name).delete(entry); });
  };
  // A text payload comes as an argument of its own: [name, null, key] in texts.
  const deliver = (events, texts) => {
    for (const event of events) {
      const name = event[0];
      const payload = event.length === 3 ? texts[event[2]] : event[1];
      const entries = listeners.get(name);
      if (!entries) continue;
      for (const entry of [...entries]) {
        try { entry.handler(payload); } catch (error) { console.error(error); }
      }
    }
  };
  Object.defineProperty(window, "__ORVANE__", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__orvaneDeliver", { value: deliver });
})();
)JS";

namespace {

using nlohmann::json;

// Far above the largest call the page makes (a prompt of 200 000 characters).
constexpr size_t kMaxCallBytes = 16 * 1024 * 1024;

// Settles one page call; the page sees {ok, value} or {ok:false, error} and the
// injected script turns the latter into a rejection with the error text.
class ScriptReply : public Reply {
 public:
  // Holds its own references to the reply and the context, because a command may answer long after
  // on_message has returned.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // Runs when the last shared_ptr is dropped. A command that forgets its reply thus still rejects
  // the page's promise instead of leaving it pending. The rejection comes before the releases
  // because it uses both objects.
  ~ScriptReply() override {
    if (!settled_) reject("the command ended without an answer");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  void resolve(const json& value) override { settle(json{{"ok", true}, {"value", value}}); }
  void reject(const std::string& error_text) override {
    settle(json{{"ok", false}, {"error", error_text}});
  }

 private:
  // The first answer wins: a later resolve or reject, including the one from the destructor, does
  // nothing.
  void settle(const json& answer) {
    if (settled_) return;
    settled_ = true;
    // Invalid UTF-8 is replaced instead of throwing. A NUL inside a value is written as an escape,
    // so the C string below holds the complete text.
    const std::string text = answer.dump(-1, ' ', false, json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool settled_ = false;
};

// Handles one invoke call from the page: checks where it came from, then its size, then its shape,
// and only then runs the command. TRUE tells WebKit that the reply is taken care of, now or later.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto* on_invoke = static_cast<const InvokeHandler*>(data);
  // Created before the checks so that each refusal below can settle the page's promise through it.
  auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
  // Whatever else the view may come to show never reaches a command.
  if (!view_shows_own_page()) {
    answer->reject("refused: the window is not showing the host's page");
    return TRUE;
  }
  // Starts as JSON null, so a message that is not a string fails the shape check below.
  json call;
  if (jsc_value_is_string(message)) {
    g_autofree char* text = jsc_value_to_string(message);
    const std::string_view view = text ? text : "null";
    // Checked before parsing, so an oversized text costs no parse. Exactly 16777216 bytes still
    // pass.
    if (view.size() > kMaxCallBytes) {
      answer->reject("refused: a call may hold at most " + std::to_string(kMaxCallBytes) +
                     " bytes");
      return TRUE;
    }
    // With exceptions off, bad JSON gives a discarded value, which is not an object and is refused
    // below.
    call = json::parse(view, nullptr, false);
  }
  // The order matters: indexing a value that is not an object could throw, and indexing a missing
  // key would insert it. Only `cmd` is checked here; `args` may be JSON of whatever type, so
  // commands must check it themselves.
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    answer->reject("malformed call: expected {cmd, args} as JSON text");
    return TRUE;
  }
  // Moved, not copied: a copy would recurse through however deep the page nested it.
  json args = call.contains("args") ? std::move(call["args"]) : json::object();
  (*on_invoke)(call["cmd"].get<std::string>(), args, answer);
  return TRUE;
}

}  // namespace

// Call before the page loads: the injected script looks up the "orvane" message handler as soon as
// it runs, and the page's own scripts expect window.__ORVANE__ to exist. Only the top frame gets
// the script.
void install_bridge(WebKitUserContentManager* manager, InvokeHandler on_invoke) {
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  auto* handler = new InvokeHandler(std::move(on_invoke));  // lives as long as the process
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // signal detail, the registered name and messageHandlers.orvane in the script must stay the same
  // word.
  g_signal_connect(manager, "script-message-with-reply-received::orvane", G_CALLBACK(on_message),
                   handler);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "orvane",
                                                                         nullptr);
}

}  // namespace orvane::shell::detail
