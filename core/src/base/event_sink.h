#pragma once
// Events delivered to the front end (subsystems get the sink, never the service): "state-changed",
// "provision-progress", "download-progress", "install-progress", "update-progress".

#include "base/json.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json::value& payload) = 0;
};

// Drops every event (before the shell is attached, and in headless use).
class NullEventSink : public EventSink {
 public:
  void emit(std::string_view, const json::value&) override {}
};

// Keeps every event in order; used by tests.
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
