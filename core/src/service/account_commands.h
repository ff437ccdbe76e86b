#pragma once
// Registration of the account commands: get_state, login, login_2fa, logout, refresh_account.

#include "service/dispatcher.h"

namespace qiro {

void register_account_commands(Dispatcher& dispatcher);

}  // namespace qiro
