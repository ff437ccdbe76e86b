#pragma once
// Events delivered to the front end (subsystems get the sink, never the service): "state-changed",
// "provision-progress", "download-progress", "install-progress", "update-progress".

#include "base/json.h"

#include <string_view>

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

}  // namespace qiro
