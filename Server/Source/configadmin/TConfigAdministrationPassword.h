// TPasswordAdministration: record 5, the requester's own password change
// (passwords travel and are stored scrambled, and are never traced).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TPasswordAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Record 5, whole: old password (scrambled) at 8, new one at 29.
    void ClientPasswordChangeEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);
};

}  // namespace server
