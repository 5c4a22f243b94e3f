// TCompletionAssignmentAdministration: record 240, the completion codes an
// agent gives the call it completes, checked against the queue's completion
// groups and turned into call detail rows; a final assignment goes to the
// router.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TCompletionAssignmentAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Record 240: the codes an agent gives the call it completes. `next`
    // reads the record's texts in turn (0: read, else none left or bad).
    // Runs on the read thread; takes the routing lock briefly, inside it the
    // call header's lock.
    void AssignCompletionCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record,
                                     const std::function<int(std::string&)>& next);
    // One code list against completion group `group` (1..3) of the queue:
    // -1 acceptable, else 87, 88 or 89. Appends one Call_Details_004 insert
    // per valid code, also when it then refuses.
    int32_t ValidateCompletions(class TCompletionEventRequest& request, const std::string& callId, const std::string& codes,
                                int32_t group, const class TICDQueueDetails& queue);
};

}  // namespace server
