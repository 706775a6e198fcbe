/*
 * Derives the session number from INVOCATION_ID alone; unset and empty count alike.
 */
#include "pkg/session/session.h"

#include <cstdlib>

namespace session {

uint32_t GetProcessSessionID() {
    const char* invocation = std::getenv("INVOCATION_ID");
    return invocation != nullptr && *invocation != '\0' ? 0u : 0xFFFFFFFFu;
}

}  // namespace session
