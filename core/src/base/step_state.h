#pragma once
// The state word of a progress step, shared by "provision-progress" and "install-progress".

#include "base/enum_word.h"

namespace qiro {

enum class StepState { Doing, Done, Fail };
BOOST_DESCRIBE_ENUM(StepState, Doing, Done, Fail)

}  // namespace qiro
