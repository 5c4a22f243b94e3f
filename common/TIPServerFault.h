// Where a failure of the raw-socket server (TGenericIPServer) was met, with
// its code, text and details: what an owner that reports the server's
// failures under codes and texts of its own needs to know of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/SocketEvents.h"

namespace common {

class TConnectionNode;

// Where a failure of the server was met, for an owner that reports the
// server's failures under codes and texts of its own (OnFaultEvent).
enum class TIPServerFault : uint8_t {
    Other,            // any step without its own entry below
    Connect,          // Connect
    Disconnect,       // Disconnect, and the accept thread's closing of the listener
    Listen,           // the accept thread's opening of the listener
    Accept,           // the accept of one connection
    Read,             // a connection's read notice
    Write,            // a connection's write notice
    Close,            // a connection's close notice
    ConnectionError,  // a connection's error notice (ErrorEvent set)
    Free,             // the free of a closed connection
    Send,             // SendM
    SendD,            // SendD
    ReadMessage,      // one message on the read thread
    ReadLoop,         // the read thread outside a message
    SendFailure,      // a socket send that failed (SystemError set)
    AcceptLoop,       // the accept thread outside a notice
};

struct TIPServerFaultReport {
    TIPServerFault Where = TIPServerFault::Other;
    int32_t Code = 0;                 // this server's own code
    std::string Message;              // the exception's text, or the failure's
    std::string Info;                 // this server's own details
    const TConnectionNode* Node = nullptr;  // the connection concerned (valid while the event runs)
    uint32_t Step = 0;                // the step reached
    int SystemError = 0;              // errno of a failed send
    TErrorEvent ErrorEvent = eeGeneral;
    size_t QueuedMessages = 0;        // ReadLoop: messages waiting for the read thread
};

}  // namespace common
