#pragma once
// How the process's heap hands freed memory back to the system.

namespace qiro {

// Keeps a few MiB of freed memory in each heap arena instead of returning it after every burst
// of work. Called once at start, before other threads run. Does nothing where the C library
// tunes its heap differently.
void keep_freed_heap_between_bursts();

// Hands the heap's free memory back to the system, in every arena, also where it lies between
// blocks still in use. For after a large piece of work that freed many small blocks, which
// otherwise stay resident with the arena of the thread that freed them. Takes a few
// milliseconds per hundred MiB freed; does nothing where the C library offers no such call.
void return_freed_heap();

}  // namespace qiro
