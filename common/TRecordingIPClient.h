// TRecordingIPClient: the build of the TCP client that the server's link to a
// call recording server uses. It behaves as TGenericIPClient, with these
// differences: the log lines name the peer as "IPA:<address>, IPP:<port>",
// write enumeration values as numbers and open the disconnect event with a
// quoted line; each received frame is delivered from a buffer of its own;
// the connection type is always non-blocking. The recording node sets both
// framing directions to mftCHAR with 4 digits.
#pragma once

#include "common/TGenericIPClient.h"

namespace common {

class TRecordingIPClient : public TGenericIPClient {
public:
    TRecordingIPClient() : TGenericIPClient(flsRecordingClient) {}

    // This build has no connection type setting.
    void SetConnectionType(TConnectionType Type) = delete;
};

}  // namespace common
