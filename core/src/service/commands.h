#pragma once
// The whole command table: each subsystem registers its commands here.

#include "service/dispatcher.h"

namespace qiro {

void register_all_commands(Dispatcher& dispatcher);

}  // namespace qiro
