/*
 * Keeps every emitted event name and payload in arrival order, behind one mutex. Events emitted
 * from several threads can then be read back as a copy or cleared between steps of a test.
 */
#pragma once
// An event sink for tests that keeps every event in order.

#include "base/event_sink.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

class RecordingEventSink : public EventSink {
 public:
  void emit(std::string_view event, const json::value& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, json::value>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, json::value>> events_;
};

}  // namespace qiro
