#pragma once

#include <chrono>
#include <vector>

#include "infrastructure/mqtt_adapter.h"

// The connections' part of the shutdown, bounded so the whole stop fits in the process's
// grace period even with a slow broker and a handler waiting for a peer.
//
// 1. QuiesceConnections: no new request is taken (the request topics of every connection
//    are forgotten and unsubscribed, one packet per connection, all in parallel, waiting for
//    the acknowledgement no longer than `unsubscribeTimeout`: a broker that holds the
//    connection open without answering must not eat the handlers' time); running handlers
//    finish against one shared deadline, while the results and notices they wait for are
//    still dispatched.
// 2. CloseConnections: the remaining topics are unsubscribed and every connection drains
//    its send queue and disconnects, all in parallel.
//
// Called by the shutdown thread only, never by a handler.
using ShutdownClock = std::chrono::steady_clock;

// True when every handler finished before `handlerDeadline`.
bool QuiesceConnections(const std::vector<MqttAdapter*>& connections,
                        std::chrono::milliseconds unsubscribeTimeout,
                        ShutdownClock::time_point handlerDeadline);

void CloseConnections(const std::vector<MqttAdapter*>& connections,
                      std::chrono::milliseconds unsubscribeTimeout,
                      std::chrono::milliseconds drainTimeout);
