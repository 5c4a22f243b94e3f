// TDirGroupAdministration: records 109 to 114, the directory groups, their
// numbers (contacts, each maybe a busy-lamp entry) and their allocations to
// agents and queue filter items, with the contacts' busy-lamp rows paired
// around each write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationContactRules.h"

namespace server {

class TDirGroupAdministration : public TContactChangeFrame {
public:
    using TContactChangeFrame::TContactChangeFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 109 to 114: directory groups, their numbers (contacts) and allocations.
    void AmendDirGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirGroupNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void SupervisedDeleteDirGroupNumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDirGroupAllocation(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDirGroupAllocation(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // Before a directory group is deleted (after its permission checks,
    // before its rows go): every contact with a number in it, row by row as
    // fetched, has its device items removed from the running state (a
    // contact with several rows once: its references are counted). Hands
    // back what was released, for the delete to add back what the contacts
    // keep in other groups. Never raises.
    TBusyLampHold ICDDeleteDirGroup(const std::string& group);

private:
    // The directory group number handlers' frame: the step field from 10000,
    // reported on the exception path (joined to the message, as sub-code).
    void RunNumberHandler(const char* tag, TICDClientConn* connection, int32_t invokeId,
                          const std::function<void()>& body);
};

}  // namespace server
