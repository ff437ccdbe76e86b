#pragma once
// The threads of the bridge (its event loops and its CPU pools) are WorkerPools
// (base/worker_pool.h): a handler that throws there must not end its thread, and with it the
// whole program. The bridge tells of it in its own log.

#include "base/worker_pool.h"

#include <functional>
#include <string>

namespace qiro::bridge {

using LogFunction = std::function<void(std::string)>;

// One line in `log` for a handler that threw on a bridge thread (the thread goes on).
WorkerPool::OnFault thread_fault_report(LogFunction log);

}  // namespace qiro::bridge
