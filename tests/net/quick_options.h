#pragma once
// The site client's options in its tests: short time-outs, so that a fault fails a test quickly.

#include "net/http_client.h"

#include <chrono>

namespace qiro::test {

inline HttpClientOptions quick_options() {
  using namespace std::chrono_literals;
  HttpClientOptions o;
  o.connect_timeout = 2s;
  o.total_timeout = 10s;
  return o;
}

}  // namespace qiro::test
