// TQueueMessageAdministration: records 606, 608 and 609, a queue's emergency
// flag (live state only) and its voice messages (or a script queue's script),
// kept in the live queue's timetable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TQueueMessageAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Record 606: switches an ICD or console queue's emergency flag (live
    // state only; nothing is stored).
    void ClientQueueEmergencyStatusEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 608 / 609: adds or deletes a queue's voice message (or a
    // script queue's script) and changes the live queue's timetable.
    void AmendQueueMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteQueueMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // A queue message handler's guarded run: error code "1113" with the
    // handler's sub-code, the exception line ending with "DC=" and the step
    // number as it stands.
    void RunQueueMessageRequest(const TChangeCall& call, const char* subCode, const std::function<void()>& body);
    // What both queue message handlers do first: the record copied into
    // `local` and traced, then the checks; answers a refusal and returns
    // false, else the queue and the record matching all four values (or none).
    bool QueueMessageChecks(const TChangeCall& call, std::string_view record, std::string& local,
                            class TICDQueueDetails*& queue, class TICDQueueMessageDetails*& match);
};

}  // namespace server
