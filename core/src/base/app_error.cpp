/*
 * Builds AppError values and their JSON and debug forms, and checks a code string against the
 * closed set of codes; app_error copies both views into owned strings, while app_error_owned moves
 * the message in.
 */
#include "base/app_error.h"

#include <array>

namespace qiro {

bool is_known_error_code(std::string_view c) {
  // Holds all 17 codes of the code namespace; a code added there but not here is reported as
  // unknown.
  static constexpr std::array<std::string_view, 17> kAll = {
      code::kInvalidInput, code::kNeedLogin,        code::kUnauthorized, code::kRateLimited,
      code::kServer,       code::kNetwork,          code::kIo,           code::kNotFound,
      code::kUnsupported,  code::kCancelled,        code::kBalance,      code::kKeyInvalid,
      code::kKeyForbidden, code::kModelUnavailable, code::kSandboxGuard, code::kConfigChanged,
      code::kConfigInvalid};
  // Compares text, not addresses, so a code read back from JSON still matches.
  for (auto k : kAll) {
    if (k == c) return true;
  }
  return false;
}

AppError data_shape_error() {
  return app_error(code::kServer, "网站返回的数据格式和预期不一致。");
}

AppError app_error(std::string_view c, std::string_view message) {
  return AppError{std::string(c), std::string(message)};
}

AppError app_error_owned(std::string_view c, std::string message) {
  return AppError{std::string(c), std::move(message)};
}

boost::json::object app_error_json(const AppError& e) {
  boost::json::object o;
  o["code"] = e.code;
  o["message"] = e.message;
  return o;
}

std::ostream& operator<<(std::ostream& os, const AppError& e) {
  return os << "AppError { code: \"" << e.code << "\", message: \"" << e.message << "\" }";
}

}  // namespace qiro
