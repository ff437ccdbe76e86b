#pragma once
// Prompt-cache breakpoints: at most four "cache_control" marks per request, existing ones
// included, spent on the places that change least from turn to turn.

#include "base/json.h"

namespace qiro::bridge {

inline constexpr int kCacheBreakpointBudget = 4;

// {"type": "ephemeral"}.
json::object ephemeral_cache_control(json::storage_ptr sp = {});
// Marks the last block of the message that is not a thinking block; false when nothing was
// marked.
bool mark_last_cacheable_block(json::value& message);
void inject_cache_control(json::value& request);
void inject_cache_control(json::object& request);

}  // namespace qiro::bridge
