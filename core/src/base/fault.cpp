#include "base/fault.h"

#include <cxxabi.h>
#include <boost/system/system_error.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace qiro {

namespace {

// The readable name of an exception's type; the mangled one when it cannot be read.
std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::string exception_kind(std::exception_ptr fault) {
  if (!fault) return "未知的异常";
  try {
    std::rethrow_exception(fault);
  } catch (const std::system_error& e) {
    return type_name(typeid(e)) + "（" + e.code().message() + "）";
  } catch (const boost::system::system_error& e) {  // Asio's, not derived from the one above
    return type_name(typeid(e)) + "（" + e.code().message() + "）";
  } catch (const std::exception& e) {
    return type_name(typeid(e));
  } catch (...) {
  }
  return "未知的异常";
}

std::string fault_line(std::string_view what, std::exception_ptr fault) {
  return std::string(what) + " 意外中断：" + exception_kind(fault);
}

void log_fault(const LogHome& home, std::string_view what, std::exception_ptr fault) noexcept {
  try {
    const std::string line = fault_line(what, fault);
    if (home.app_home.empty()) {
      std::fprintf(stderr, "%s\n", line.c_str());
    } else {
      append_log(home, line);
    }
  } catch (...) {  // logging never disturbs: a line that cannot be written is dropped
  }
}

}  // namespace qiro
