// TAdministrationBroadcasts: the records other parts of the server ask the
// administration to send: the operator wallboard to the operator consoles
// that joined the operator broadcasts, and the service status record (323)
// of one of the server's services or outside links. Neither answers a
// request; both build their record once and send it unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TAdministrationBroadcasts : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // The operator wallboard message to every logged-on operator console of
    // the realtime operator list. The caller holds the realtime lock.
    void BroadcastOperatorWallboard();

    // The service status record (323) to one connection (or the one it is
    // linked to), or with none to every connection under the list's lock.
    void BroadcastServiceStatus(TICDClientConn* connection, const std::string& service, bool status, int32_t reason,
                                const std::string& instance);
};

}  // namespace server
