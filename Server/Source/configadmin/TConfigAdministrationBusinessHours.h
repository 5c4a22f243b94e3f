// TBusinessHoursAdministration: records 140 and 141, a queue's break items and
// headers, held out of the queue's out-of-hours evaluation while they change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TBusinessHoursAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Record 140: adds or amends a queue's break item (and its header);
    // record 141: deletes an item or a whole header with its items.
    void AmendBusinessHours(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteBusinessHours(TICDClientConn* connection, int32_t invokeId, std::string_view record);
};

}  // namespace server
