// TAgentForwardAdministration: records 21, 22, 23 and 25, an agent's own call
// forwards, no-answer delay and remote working, and records 39 and 40, the
// same forwards for another agent by a permitted client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TICDAgentDetailsUpdates;
class TICDAgentForwarding;

class TAgentForwardAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Record 21 / 22 for the agent named in the record. With an invoke id,
    // answers the connection (when connected); -1 done, else the failure
    // code, 0 after an exception. A new forward's key is written into
    // `record` at 18.
    int32_t ICDClientAmendCallFwds(TICDClientConn* connection, int32_t invokeId, std::string& record,
                                   uint16_t instigator);
    int32_t ICDClientDeleteCallFwds(TICDClientConn* connection, int32_t invokeId, std::string& record,
                                    uint16_t instigator);
    void ICDClientAmendFwdNADelay(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDClientAmendRemoteAccess(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 39 and 40: the same for another agent, by a permitted client.
    void AmendAgentCallForward(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void ICDSupervisedDeleteAgentCallForward(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // The agent a forward record names (at 8): 0, or the refusal's code.
    int32_t ForwardingAgent(const std::string& record, TICDAgentDetails*& agent);
    // The agent's forward of that reference: 0, 14 (none) or 19 (another agent's).
    int32_t AgentsForward(const TICDAgentDetails& agent, const std::string& reference, TICDAgentForwarding*& forward);
    // A change of the requester's own agent row: agent record (else 0), write
    // right (else 118), the statement filled, written (else 15), applied to
    // memory, confirmed, the agent record sent again, the change announced.
    void AmendOwnAgent(const char* tag, TICDClientConn* connection, int32_t invokeId,
                       const std::function<void(TICDAgentDetailsUpdates&)>& fill,
                       const std::function<void(TICDAgentDetails&)>& apply);
    // The answer of the forward handlers (code -1: done); returns the code.
    int32_t ForwardAnswer(TICDClientConn* connection, int32_t invokeId, int32_t code);
    // Records 39 and 40: checks the requester, runs the agent's own handler.
    void SupervisedCallForward(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId,
                               std::string_view record, bool deletion);
};

}  // namespace server
