// TXMLMessageAdministration: records 301, 303, 304 and 305, a page to a phone
// or a paging group (about a call or not) and the recall and cancel of one
// sent earlier: checked here, handed to the routing thread, which answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TXMLMessageAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 301, 303, 304, 305: checked here, handed to the routing thread,
    // which answers.
    void SendXMLMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void SendXMLMessageFFT(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void RecallXMLMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void CancelXMLMessage(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // Record 301 (with a call) or 303: the checks, then the post.
    void SendMessage(const char* tag, bool withCall, TICDClientConn* connection, int32_t invokeId,
                     std::string_view record);
    // Record 304 or 305.
    void TransactionMessage(const char* tag, uint8_t type, TICDClientConn* connection, int32_t invokeId,
                            std::string_view record);
    // Hands a message request to the routing thread, the use count taken first.
    void PostMessageRequest(std::unique_ptr<struct TMessageEventRequest> request);
};

}  // namespace server
