// TMessageGroupAdministration: records 312 to 315, the message groups that IP
// phones offer as ready-made messages, and their items (an "ACK" group's
// items are the replies the router keeps registered with the paging service).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TMessageGroupAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 312-315: message groups and their items. An item change of a
    // group of type "ACK" is posted to the router as a reply message change.
    void AmendMessageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteMessageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendMessageGroupItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteMessageGroupItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
};

}  // namespace server
