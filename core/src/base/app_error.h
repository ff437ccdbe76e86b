#pragma once
// The one error value of the launcher and the result type every fallible operation returns.

#include <boost/json/value.hpp>

#include <cassert>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qiro {

// Error codes. The set is closed: every AppError carries one of these.
namespace code {
inline constexpr std::string_view kInvalidInput = "invalid_input";
inline constexpr std::string_view kNeedLogin = "need_login";
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kRateLimited = "rate_limited";
inline constexpr std::string_view kServer = "server";
inline constexpr std::string_view kNetwork = "network";
inline constexpr std::string_view kIo = "io";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kUnsupported = "unsupported";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kBalance = "balance";
inline constexpr std::string_view kKeyInvalid = "key_invalid";
inline constexpr std::string_view kKeyForbidden = "key_forbidden";
inline constexpr std::string_view kModelUnavailable = "model_unavailable";
inline constexpr std::string_view kSandboxGuard = "sandbox_guard";
inline constexpr std::string_view kConfigChanged = "config_changed";
inline constexpr std::string_view kConfigInvalid = "config_invalid";
}  // namespace code

bool is_known_error_code(std::string_view c);

struct AppError {
  std::string code;
  std::string message;  // one complete sentence in Simplified Chinese, shown unchanged

  // Text form: the message alone.
  const std::string& what() const { return message; }
  bool operator==(const AppError&) const = default;
};

AppError app_error(std::string_view code, std::string_view message);
AppError app_error_owned(std::string_view code, std::string message);
// The server error for a reply whose data has another shape than expected.
AppError data_shape_error();
// {"code": ..., "message": ...}, keys in that order.
boost::json::object app_error_json(const AppError& e);

// Debug form: AppError { code: "...", message: "..." }
std::ostream& operator<<(std::ostream& os, const AppError& e);

// Result<T>: a value or an AppError. Result<void> carries only success or the error. Code with
// an error value of its own names it: Result<T, E>.
template <typename T, typename E = AppError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : err_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    assert(failed_);
    return err_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(err_);
  }

 private:
  E err_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qiro

// Propagate an error from an expression returning Result<...>.
#define QIRO_TRY(expr)                                            \
  do {                                                            \
    auto qiro_try_r_ = (expr);                                    \
    if (!qiro_try_r_.ok()) return std::move(qiro_try_r_).error(); \
  } while (0)

#define QIRO_CONCAT_INNER(a, b) a##b
#define QIRO_CONCAT(a, b) QIRO_CONCAT_INNER(a, b)
// QIRO_ASSIGN(auto x, expr): declares x from a Result's value or returns its error.
#define QIRO_ASSIGN(decl, expr) QIRO_ASSIGN_IMPL(QIRO_CONCAT(qiro_assign_r_, __LINE__), decl, expr)
#define QIRO_ASSIGN_IMPL(tmp, decl, expr)       \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
