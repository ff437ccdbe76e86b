#pragma once
// The event channel lives in base/ so every subsystem can report through it.

#include "base/event_sink.h"
