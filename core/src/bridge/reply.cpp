/*
 * Tells the cancellation of an awaited operation apart from a real failure by rethrowing the
 * exception and checking for Asio's operation_aborted code.
 */
#include "bridge/reply.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace qiro::bridge {

bool is_cancellation(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

}  // namespace qiro::bridge
