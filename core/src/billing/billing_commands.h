#pragma once
// The wallet, usage and shop commands.

#include "service/dispatcher.h"

namespace qiro {

void register_billing_commands(Dispatcher& dispatcher);

}  // namespace qiro
