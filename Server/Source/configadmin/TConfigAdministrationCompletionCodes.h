// TCompletionCodeAdministration: records 234 to 239, the completion codes
// (reason codes of type "CCT"), the completion groups and the codes of a
// group.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TCompletionCodeAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Completion codes (reason codes of type "CCT"), completion groups and
    // the codes of a group: records 234 to 239.
    void AmendCCTDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCCTDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendCompletionGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCompletionGroupDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendCompletionGroupCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCompletionGroupCodeDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // The reason code `reference` of type "CCT" (the mirror in the list of
    // every type comes along on changes).
    TICDReasonCodeDetails* FindCompletionCode(const std::string& reference) const;
    // The permissions of a group link: write on the group, and on the code
    // when it is a reason code of a checked type.
    bool MayChangeGroupLink(TICDClientConn* connection, const std::string& group, const TICDReasonCodeDetails* code);
};

}  // namespace server
