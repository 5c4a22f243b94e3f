// TReasonCodeAdministration: records 43 and 44, the not-ready and out-of-hours
// reason codes, posted to the logged-on agents and operators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TReasonCodeAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 43 and 44: not-ready and out-of-hours reason codes.
    void AmendReasonCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteReasonCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
};

}  // namespace server
