/*
 * Holds the non-template parts of the dispatcher: argument checking and typed reading, the table
 * check that load runs before accepting a table, the shapes reported to the contract check, and
 * the texts and log line for refused or faulting commands. check_args runs before a body receives
 * its CommandArgs. The accessors still fall back to a default when a key is absent or holds
 * another type, so optional arguments can be read without testing for them first.
 */
#include "commands/dispatcher.h"

#include "base/fault.h"
#include "base/log.h"
#include "service/launcher_service.h"

#include <set>

namespace qiro {

namespace {

// A shared null lets value() return a reference even for a key that is absent.
const json::value kNull;

// "get_state": lower-case letters and digits joined by single "_", starting with a letter.
bool is_command_word(std::string_view name) {
  // Names like "get_state" and "v2" pass; names like "Get", "2a", "a_", "a-b" and "a__b" fail.
  if (name.empty() || name.front() < 'a' || name.front() > 'z' || name.back() == '_') return false;
  char last = 0;
  for (char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // An underscore is accepted only when the previous character was not one; last starts as 0,
    // and the first character is always a letter here.
    if (!word && !(c == '_' && last != '_')) return false;
    last = c;
  }
  return true;
}

bool type_matches(ArgType t, const json::value& v) {
  switch (t) {
    case ArgType::String:
      return v.is_string();
    case ArgType::Bool:
      return v.is_bool();
    case ArgType::Integer:
      // Integer accepts only integral JSON values, so 3.0 stored as a double is refused; Number
      // accepts any numeric value.
      return v.is_int64() || v.is_uint64();
    case ArgType::Number:
      return v.is_number();
    case ArgType::Object:
      return v.is_object();
    case ArgType::Array:
      return v.is_array();
    case ArgType::StringArray: {
      if (!v.is_array()) return false;
      for (const auto& e : v.get_array()) {
        if (!e.is_string()) return false;
      }
      return true;
    }
    case ArgType::Any:
      return true;
  }
  return false;
}

// The shell's rejection text for a bad argument; also the message of an unsigned argument that
// is negative.
std::string invalid_arg_text(std::string_view command, std::string_view key, bool missing) {
  // For example, command "x" with a missing key "y" gives "invalid args `y` for command `x`:
  // command x missing required key y".
  std::string s =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  s += missing ? "command " + std::string(command) + " missing required key " + std::string(key)
               : std::string("invalid type");
  return s;
}

}  // namespace

AppError command_fault_error() {
  return app_error(code::kIo, "出了意外的错误，这一步没有做完。请再试一次。");
}

std::string command_fault_line(std::string_view command, std::exception_ptr fault) {
  return fault_line("命令 " + std::string(command), fault);
}

void log_command_fault(LauncherService& service, std::string_view line) {
  append_log(service.paths(), line);
}

bool CommandArgs::has(std::string_view key) const {
  // A null counts as absent, just as check_args treats it.
  const auto* v = find_member(args_, key);
  return v && !v->is_null();
}

const json::value& CommandArgs::value(std::string_view key) const {
  const auto* v = find_member(args_, key);
  return v ? *v : kNull;
}

std::string CommandArgs::str(std::string_view key) const {
  return get_string(value(key)).value_or(std::string());
}

std::optional<std::string> CommandArgs::opt_str(std::string_view key) const {
  return get_string(value(key));
}

bool CommandArgs::boolean(std::string_view key, bool fallback) const {
  return get_bool(value(key)).value_or(fallback);
}

std::int64_t CommandArgs::integer(std::string_view key, std::int64_t fallback) const {
  return get_i64(value(key)).value_or(fallback);
}

double CommandArgs::number(std::string_view key, double fallback) const {
  return get_number(value(key)).value_or(fallback);
}

Result<std::uint64_t> CommandArgs::unsigned_int(std::string_view key) const {
  // A value that get_u64 cannot read, such as a negative integer, is answered with the shell's
  // "invalid type" text for this key.
  if (auto n = get_u64(value(key))) return *n;
  return app_error_owned(code::kInvalidInput, invalid_arg_text(command_, key, false));
}

json::value arg_shape(const ArgSpec& spec) {
  // A declared record shape takes precedence over the plain type.
  if (spec.shape) return spec.shape();
  switch (spec.type) {
    case ArgType::String:
      return "string";
    case ArgType::Bool:
      return "boolean";
    case ArgType::Integer:
    case ArgType::Number:
      return "number";
    case ArgType::Object:
      return "object";
    case ArgType::Array:
      return json::object{{"array", "unknown"}};
    case ArgType::StringArray:
      return json::object{{"array", "string"}};
    case ArgType::Any:
      return "unknown";
  }
  return "unknown";
}

// Every fault is collected rather than stopping at the first; the sets hold views into the table's
// own strings, which live for the whole call.
std::vector<std::string> command_table_problems(const std::vector<CommandOutline>& table) {
  std::vector<std::string> problems;
  std::set<std::string_view> names;
  for (const auto& entry : table) {
    const std::string shown = "`" + std::string(entry.name) + "`";
    if (!is_command_word(entry.name)) problems.push_back("not a command name: " + shown);
    if (!names.insert(entry.name).second) problems.push_back("named twice: " + shown);
    if (!entry.has_body) problems.push_back("no body: " + shown);
    // An entry without an argument list has no key checks.
    if (!entry.args) continue;
    std::set<std::string_view> keys;
    for (const auto& a : *entry.args) {
      if (a.key.empty()) problems.push_back("an argument without a key: " + shown);
      if (!keys.insert(a.key).second) {
        problems.push_back("argument `" + a.key + "` twice: " + shown);
      }
    }
  }
  return problems;
}

std::optional<std::string> check_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                      const json::object& args) {
  for (const auto& a : specs) {
    const auto* v = find_member(args, a.key);
    // Specs are checked in their declared order and the first misfit is reported; a null counts as
    // missing, and only an optional key may be missing.
    if (!v || v->is_null()) {
      if (a.optional) continue;
      return invalid_arg_text(command, a.key, true);
    }
    if (!type_matches(a.type, *v)) return invalid_arg_text(command, a.key, false);
  }
  return std::nullopt;
}

// The reply used when the provider has no service yet.
std::string not_managed_text(std::string_view command) {
  return "state not managed for field `launcher` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

}  // namespace qiro
