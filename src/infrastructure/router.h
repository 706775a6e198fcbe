#pragma once

#include "infrastructure/signal_watch.h"
#include "infrastructure/stop_latch.h"

// The assembly of the service: loads the settings, takes the installation's instance lock,
// creates the log writer and the two broker connections, builds every component once, starts
// them in their fixed order, blocks until `stop` is released and runs the shutdown.
// Returns the process exit code (0 after a shutdown, 1 when another copy runs, 78 when the
// settings hold a value it refuses).
// Runs on the main thread; `signals` gets the logger once it exists.
int Router(StopLatch& stop, SignalWatch& signals);
