#include "support/channel.h"

#include "support/app_config.h"

#include <boost/url/parse.hpp>

namespace qiro::app {

namespace {

// Installed before any page script runs. It keeps its own references to postMessage, JSON and
// Error so that later page code cannot intercept the channel, and freezes window.__QIRO__.
// The shell answers a call as the message of the Error its post rejects with, the text
// {"ok": bool, "body": value} (shell/script_reply.h says why not as a value); any other settling
// of the post is WebKit's own and reads as a failure.
constexpr std::string_view kChannelScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'qiro:' || window.__QIRO__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.qiro;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var parse = JSON.parse, stringify = JSON.stringify, ErrorType = Error;
  var listeners = new Map();

  function answerOf(err) {
    var r = null;
    try { r = parse(err.message); } catch (e) { /* not an answer */ }
    return r && typeof r === 'object' && typeof r.ok === 'boolean' ? r : null;
  }

  function invoke(name, args) {
    return new Promise(function (resolve) {
      var call = { name: String(name), args: args === undefined || args === null ? {} : args };
      resolve(post(stringify(call)));
    }).then(function () {
      throw '命令的回答无法读取';
    }, function (err) {
      var r = err instanceof ErrorType ? answerOf(err) : null;
      if (r && r.ok) return r.body;
      if (r) throw r.body;
      throw typeof err === 'string' ? err : String(err && err.message ? err.message : err);
    });
  }

  function listen(event, cb) {
    var name = String(event);
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var entry = { cb: cb };
    set.add(entry);
    return function () { set.delete(entry); };
  }

  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try { entry.cb(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  var api = { invoke: invoke, listen: listen };
  Object.defineProperty(api, '__emit', { value: emit });
  Object.defineProperty(window, '__QIRO__', {
    value: Object.freeze(api), enumerable: false, configurable: false, writable: false
  });
})();
)JS";

}  // namespace

std::string_view channel_script() {
  return kChannelScript;
}

Result<ChannelCall> parse_channel_call(std::string_view text) {
  auto refuse = [](std::string_view why) {
    return app_error_owned(code::kInvalidInput, std::string(why));
  };
  if (text.size() > kMaxCallBytes) return refuse("command call too large");
  auto v = parse_json(text);
  if (!v || !v->is_object()) return refuse("malformed command call");
  const auto& o = v->get_object();
  auto name = member_string(o, "name");
  if (!name || name->empty() || name->size() > kMaxCommandNameBytes) {
    return refuse("malformed command name");
  }
  ChannelCall call;
  call.name = std::move(*name);
  const auto* args = find_member(o, "args");
  if (args && args->is_object()) {
    call.args = args->get_object();
  } else if (args && !args->is_null()) {
    return refuse("command arguments must be an object");
  }
  return call;
}

std::string channel_answer(bool ok, const json::value& body) {
  json::object o;
  o["ok"] = ok;
  o["body"] = body;
  return to_json(o);
}

std::string channel_refusal(std::string_view text) {
  return channel_answer(false, json::value(json::string(text)));
}

std::string event_script(std::string_view event, const json::value& payload) {
  // JSON is valid JavaScript expression syntax, so both parts are embedded as literals.
  return "window.__QIRO__&&window.__QIRO__.__emit(" + to_json(json::value(json::string(event))) +
         "," + to_json(payload) + ");";
}

std::optional<std::string> app_uri_path(std::string_view uri) {
  auto r = boost::urls::parse_uri(uri);
  if (!r) return std::nullopt;
  if (r->scheme() != kAppScheme || !r->has_authority() || r->encoded_host() != kAppHost ||
      r->has_port() || r->has_userinfo()) {
    return std::nullopt;
  }
  std::string path = r->path();
  if (path.empty()) path = "/";
  return path;
}

bool is_app_uri(std::string_view uri) {
  return app_uri_path(uri).has_value();
}

}  // namespace qiro::app
