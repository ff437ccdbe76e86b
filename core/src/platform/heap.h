#pragma once
// How the process's heap hands freed memory back to the system.

namespace qiro {

// Keeps a few MiB of freed memory in each heap arena instead of returning it after every burst
// of work. Called once at start, before other threads run. Does nothing where the C library
// tunes its heap differently.
void keep_freed_heap_between_bursts();

}  // namespace qiro
