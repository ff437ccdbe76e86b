// The web view of the main window: the qiro: scheme that serves the embedded front end, the
// command channel (a script message handler answering through WebKit's reply object), and the
// navigation rule that keeps the view on the app's own page.

#include "shell/web_view.h"

#include "base/fs.h"
#include "base/paths.h"
#include "commands/dispatcher.h"
#include "shell/main_loop.h"
#include "shell/script_reply.h"
#include "shell/shell.h"
#include "support/assets.h"
#include "support/channel.h"
#include "support/startup_trace.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

namespace qiro::app {

namespace {

// --- qiro: scheme ---------------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
                 std::string body, const std::string& csp) {
  // The body moves to the heap and the GBytes frees it through the callback, so the stream reads
  // the string's storage in place and the memory lives until the last holder lets go.
  auto* holder = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are released here; the bytes' free function runs once
  // every other holder has dropped them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const std::string& csp = shell->context().csp;
  // When app_uri_path gives no path, or find_asset knows no such key or has no data for it, the
  // answer is a plain 404 that still carries the CSP header.
  auto path = app_uri_path(webkit_uri_scheme_request_get_uri(request));
  const EmbeddedAsset* asset = path ? find_asset(*path) : nullptr;
  if (!asset) {
    finish_with(request, 404, "text/plain; charset=utf-8", "not found", csp);
    return;
  }
  if (startup_tracing()) startup_mark("asset " + std::string(*path));
  // Assets are stored compressed and expanded again on every request; a corrupt one is logged and
  // its message is served as a 500.
  auto plain = decompress_asset(*asset);
  if (!plain.ok()) {
    shell->log(plain.error().message);
    finish_with(request, 500, "text/plain; charset=utf-8", plain.error().message, csp);
    return;
  }
  finish_with(request, 200, content_type_for(asset->key), std::move(plain).value(), csp);
}

// --- command channel ------------------------------------------------------------------

// One call's way back to the page. Answered at most once, always on the main thread; a call
// that is dropped without an answer still settles the page's promise.
class PendingReply {
 public:
  // Takes its own reference on the reply so it can be answered after the signal handler has
  // returned; the destructor drops that reference.
  explicit PendingReply(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingReply() {
    // A reply dropped without an answer still gets a refusal, so the page's promise settles
    // instead of hanging.
    if (!answered_) answer(channel_refusal("命令没有回答"));
    webkit_script_message_reply_unref(reply_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& text) {
    // Later answers are ignored, so only the first of respond's answer or the destructor's refusal
    // reaches the page.
    if (answered_) return;
    answered_ = true;
    answer_script_message(reply_, text);
  }

 private:
  WebKitScriptMessageReply* reply_;
  bool answered_ = false;
};

// Owned from any thread, destroyed on the main thread.
std::shared_ptr<PendingReply> make_pending(WebKitScriptMessageReply* reply) {
  // The deleter posts the delete to the main loop, so whichever thread drops the last copy, the
  // destructor and its possible fallback answer run on the main thread.
  return std::shared_ptr<PendingReply>(new PendingReply(reply),
                                       [](PendingReply* p) { post_main([p] { delete p; }); });
}

gboolean on_channel_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Every path below answers through pending and returns TRUE, marking the message as handled.
  auto pending = make_pending(reply);

  // Only the main window's page, loaded from the app's own scheme, may call commands.
  const char* page = shell->web_view() ? webkit_web_view_get_uri(shell->web_view()) : nullptr;
  // The check reads the view's current URI, so a page that has navigated elsewhere, or a missing
  // view, gets a refusal rather than a dispatch.
  if (!page || !is_app_uri(page)) {
    pending->answer(channel_refusal("command channel refused for this page"));
    return TRUE;
  }
  // The channel carries one string per call; any other kind of value is refused before parsing.
  if (!jsc_value_is_string(value)) {
    pending->answer(channel_refusal("malformed command call"));
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  // A null result from jsc_value_to_string is treated as empty text.
  std::string text = raw ? raw : "";
  g_free(raw);

  auto call = parse_channel_call(text);
  if (!call.ok()) {
    pending->answer(channel_refusal(call.error().message));
    return TRUE;
  }
  CommandRequest request;
  request.name = call->name;
  request.args = json::value(std::move(call->args));
  const bool traced = startup_tracing();
  if (traced) startup_mark("command " + call->name);
  // The name is kept for the answer's stamp only when tracing.
  request.respond = [pending, traced_name = traced ? call->name : std::string()](CommandReply r) {
    if (!traced_name.empty()) startup_mark("answer " + traced_name);
    // respond may run on any thread. The answer text is built there, and only the use of the reply
    // is posted to the main loop.
    post_main([pending, text = channel_answer(r.ok, r.body)] { pending->answer(text); });
  };
  if (!shell->dispatcher().invoke_handler(std::move(request))) {
    // A false result means no handler took the name; the refusal names the command through
    // Dispatcher::not_found_text.
    pending->answer(channel_refusal(Dispatcher::not_found_text(call->name)));
  }
  return TRUE;
}

// --- navigation -----------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Only navigations and new-window requests are decided here; other decision types return FALSE,
  // so WebKit applies its own default.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Links to the outside go through the launcher's opener commands, never the view.
      if (uri && is_app_uri(uri)) {
        // Only URIs on the app's own scheme load in the view; every other target, including a null
        // URI, is ignored.
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // New windows are always refused, so a page cannot spawn another view this way.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

WebKitWebContext* make_web_context(Shell& shell) {
  // The view's storage stays in the launcher's home (inside the sandbox in sandbox mode).
  const auto base = shell.paths().app_home / "webview";
  WebKitWebsiteDataManager* data = nullptr;
  if (guard_sandbox_write(shell.paths(), base).ok()) {
    (void)ensure_private_dir(base);
    data =
        webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                        "base-cache-directory", (base / "cache").c_str(), nullptr);
  } else {
    // A storage folder that leads out of the sandbox is not used: the view keeps nothing on disk.
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The document-viewer model keeps the smallest caches; the assets come from memory and are sent
  // with no-store anyway.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kAppScheme);
  // The Shell pointer is passed as the handler's user data with no destroy notify, so the shell
  // must outlive the context.
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve_asset, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // Module scripts are fetched in CORS mode and need a secure, CORS-enabled origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return ctx;
}

WebKitUserContentManager* make_content_manager(Shell& shell) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The channel script is injected at document start, so it exists before any page script can call
  // it.
  add_app_script(ucm, channel_script());
  const std::string handler(kChannelHandler);
  // A null world name registers the handler in the default script world; its replies go to
  // on_channel_message through the detailed signal connected below.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handler.c_str(),
                                                                         nullptr);
  g_signal_connect(ucm, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_channel_message), &shell);
  return ucm;
}

void configure_settings(WebKitWebView* view, const WebViewOptions& opts) {
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(s, opts.developer_tools);
  // Scripts cannot open windows, and file: URLs get no extra reach, which keeps the page inside
  // the navigation rule.
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(s, opts.console_to_stdout);
}

}  // namespace

void add_app_script(WebKitUserContentManager* ucm, std::string_view source) {
  const std::string script(source);
  const gchar* allow[] = {"qiro://app/*", nullptr};
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
}

WebKitWebView* create_web_view(Shell& shell, const WebViewOptions& opts) {
  WebKitWebContext* ctx = make_web_context(shell);
  WebKitUserContentManager* ucm = make_content_manager(shell);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  // The view holds the context and the content manager, so the local references are released after
  // construction.
  g_object_unref(ucm);
  g_object_unref(ctx);
  configure_settings(view, opts);
  // The policy handler keeps no state, so it gets no user data.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  return view;
}

}  // namespace qiro::app
