// TDefaultDetailsAdministration: record 53, the system defaults, with the
// router's copies of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TDefaultDetailsAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Record 53: the system defaults, with the router's copies of them.
    void AmendDefaultDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
};

}  // namespace server
