#pragma once
// The state word of a progress step, shared by "provision-progress" and "install-progress".

#include <string_view>

namespace qiro {

enum class StepState { Doing, Done, Fail };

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

}  // namespace qiro
