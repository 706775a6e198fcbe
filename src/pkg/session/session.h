#pragma once

#include <cstdint>

namespace session {

// 0 when the service manager started the process (systemd sets INVOCATION_ID),
// all bits set otherwise. Both paths run the same service code.
uint32_t GetProcessSessionID();

}  // namespace session
