// TQueueAdministration: records 41, 42, 131, 132 and 32, a queue's settings
// (by the kind of queue), its display thresholds, its overflows (in the row,
// the queue record and the live queue's destination), and the remote service
// status that sends its calls elsewhere (live state only).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TQueueAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Record 32: a queue's calls go elsewhere while it is out of service
    // (live state only; nothing is stored).
    void ClientRemoteQueueServiceStatusEvent(TICDClientConn* connection, int32_t invokeId, std::string_view record);

    // Records 41 and 42: a queue's settings (by the kind of queue) and one of
    // its display thresholds.
    void AmendQueueDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendQueueThreshold(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 131 and 132: one overflow of a queue, kept in the row, the
    // queue record and the live queue's destination for it.
    void AmendQueueOverflow(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteQueueOverflow(TICDClientConn* connection, int32_t invokeId, std::string_view record);
};

}  // namespace server
