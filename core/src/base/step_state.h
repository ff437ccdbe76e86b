#pragma once
// The state word of a progress step, shared by "provision-progress" and "install-progress".

#include "base/json.h"

#include <boost/describe/enum.hpp>

#include <string_view>

namespace qiro {

enum class StepState { Doing, Done, Fail };
BOOST_DESCRIBE_ENUM(StepState, Doing, Done, Fail)

inline std::string_view step_state_str(StepState s) {
  switch (s) {
    case StepState::Doing:
      return "doing";
    case StepState::Done:
      return "done";
    case StepState::Fail:
      return "fail";
  }
  return "fail";
}

inline void tag_invoke(json::value_from_tag, json::value& jv, StepState s) {
  jv = step_state_str(s);
}

}  // namespace qiro
