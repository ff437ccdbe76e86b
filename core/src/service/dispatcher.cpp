/*
 * Holds the fixed table of command names and the argument checks the dispatcher runs before a
 * command body. check_args compares the request object against each ArgSpec and returns the
 * shell's rejection text for the first problem. CommandArgs then reads typed values with
 * fallbacks. The text builders make the plain-string rejections the shell sends when a call cannot
 * reach its body.
 */
#include "service/dispatcher.h"

#include <boost/asio/post.hpp>

#include <mutex>

namespace qiro {

// The array size must match the entry count; add and invoke_handler reject any name missing from
// this list.
const std::array<std::string_view, 54> kCommandNames = {"get_state",
                                                        "login",
                                                        "login_2fa",
                                                        "logout",
                                                        "refresh_account",
                                                        "list_groups",
                                                        "list_models",
                                                        "one_click",
                                                        "market",
                                                        "topup_info",
                                                        "topup_quote",
                                                        "topup_pay",
                                                        "redeem_code",
                                                        "topup_records",
                                                        "usage",
                                                        "usage_logs",
                                                        "api_keys",
                                                        "api_key_create",
                                                        "api_key_update",
                                                        "api_key_models",
                                                        "currency",
                                                        "api_key_set_enabled",
                                                        "api_key_delete",
                                                        "api_key_reveal",
                                                        "communities",
                                                        "open_community",
                                                        "shop",
                                                        "open_shop",
                                                        "claude_status",
                                                        "claude_models",
                                                        "claude_setup",
                                                        "claude_remove",
                                                        "launch_codex",
                                                        "service_status",
                                                        "switch_official",
                                                        "open_config_file",
                                                        "open_backups",
                                                        "open_logs",
                                                        "open_page",
                                                        "choose_codex_app",
                                                        "clear_codex_app",
                                                        "codex_packages",
                                                        "release_info",
                                                        "download_codex",
                                                        "cancel_download",
                                                        "check_update",
                                                        "install_update",
                                                        "choose_codex_package",
                                                        "install_codex",
                                                        "diagnose",
                                                        "announcements",
                                                        "mark_announcements_seen",
                                                        "selftest_plan",
                                                        "selftest_report"};

// A linear scan over the 54 names; each call walks the list until a match.
bool is_command_name(std::string_view name) {
  for (auto n : kCommandNames) {
    if (n.size() == name.size() && n == name) return true;
  }
  return false;
}

namespace {

// A static null, so value() can return a reference for a missing key.
const json::value kNull;

bool type_matches(ArgType t, const json::value& v) {
  switch (t) {
    case ArgType::String:
      return v.is_string();
    case ArgType::Bool:
      return v.is_bool();
    case ArgType::Integer:
      // Only integer JSON values pass, so 3.0 fails Integer while it still passes Number.
      return v.is_int64() || v.is_uint64();
    case ArgType::Number:
      return v.is_number();
    case ArgType::Object:
      return v.is_object();
    case ArgType::Array:
      return v.is_array();
    case ArgType::StringArray: {
      // An empty array passes, since it holds no element that is not a string.
      if (!v.is_array()) return false;
      for (const auto& e : v.get_array()) {
        if (!e.is_string()) return false;
      }
      return true;
    }
    case ArgType::Any:
      return true;
  }
  // Reached only for a value outside the enum's listed cases.
  return false;
}

// Rejection text of the shell for a bad argument (not an AppError: the body never ran).
std::string invalid_arg_text(std::string_view command, std::string_view key, bool missing) {
  // For example, a missing "code" for "login_2fa" gives "invalid args `code` for command
  // `login_2fa`: command login_2fa missing required key code".
  std::string s =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  s += missing ? "command " + std::string(command) + " missing required key " + std::string(key)
               : std::string("invalid type");
  return s;
}

}  // namespace

bool CommandArgs::has(std::string_view key) const {
  // A key holding JSON null counts as absent.
  const auto* v = find_member(args_, key);
  return v && !v->is_null();
}

const json::value& CommandArgs::value(std::string_view key) const {
  const auto* v = find_member(args_, key);
  return v ? *v : kNull;
}

std::string CommandArgs::str(std::string_view key) const {
  // Missing, null or non-string values all read as an empty string.
  return get_string(value(key)).value_or(std::string());
}

std::optional<std::string> CommandArgs::opt_str(std::string_view key) const {
  return get_string(value(key));
}

bool CommandArgs::boolean(std::string_view key, bool fallback) const {
  // The fallback is used whenever get_bool yields nothing for the value, including when the key is
  // missing.
  return get_bool(value(key)).value_or(fallback);
}

std::int64_t CommandArgs::integer(std::string_view key, std::int64_t fallback) const {
  return get_i64(value(key)).value_or(fallback);
}

double CommandArgs::number(std::string_view key, double fallback) const {
  return get_number(value(key)).value_or(fallback);
}

std::optional<std::string> check_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                      const json::object& args) {
  // Specs are checked in declared order and the first failure wins; keys in args that no spec
  // names are never checked.
  for (const auto& a : specs) {
    const auto* v = find_member(args, a.key);
    // Null is treated as missing, so an optional key may be null, but a required one may not.
    if (!v || v->is_null()) {
      // A skipped optional key is not type-checked.
      if (a.optional) continue;
      return invalid_arg_text(command, a.key, true);
    }
    if (!type_matches(a.type, *v)) return invalid_arg_text(command, a.key, false);
  }
  return std::nullopt;
}

// The rejection text sent when the provider has no service yet.
std::string not_managed_text(std::string_view command) {
  return "state not managed for field `launcher` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

}  // namespace qiro
