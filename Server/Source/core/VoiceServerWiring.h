// Wires the voice server handling into the main service thread: creates the
// handling with the thread's configuration, trace and voice state, and fills
// the thread's voice hooks (the error file's open and close, the client's
// start, stop and release, the restart).
//
// Call before the thread starts (created suspended) or from its router
// step; the handling must outlive the thread's body.
#pragma once

#include "Server/Source/core/TVoiceServerHandlers.h"

#include <memory>

namespace server {

class TICDMainServiceThread;

std::unique_ptr<TVoiceServerHandlers> CreateVoiceServerHandlers(TICDMainServiceThread& thread,
                                                                common::IMessageLoop* applicationLoop,
                                                                voicerouter::IVoiceRouter* router);

}  // namespace server
