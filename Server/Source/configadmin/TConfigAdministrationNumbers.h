// TNumberListAdministration: the small records, 45 to 48 (the tagged calling
// and called number lists), 102 and 103 (page groups), 174 (a contact
// property's keyword search flag), and 133 and 134 (skill details), which
// change nothing and are refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TNumberListAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 45 to 48: the tagged calling (CLI) and called (DDI) numbers.
    void AmendCLINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteCLINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendDDINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteDDINumber(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    // Records 174, 102, 103: a contact property's keyword search flag, page
    // groups; 133 and 134 (skill details) change nothing and are refused.
    void AmendContactProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendPageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeletePageGroup(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendSkillDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSkillDetails(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // The number handlers shared by the CLI and DDI lists.
    template <class TTable, class TStatement>
    void AmendNumber(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId,
                     std::string_view record, bool cli);
    template <class TTable, class TStatement>
    void DeleteNumber(const char* tag, const char* code, TICDClientConn* connection, int32_t invokeId,
                      std::string_view record, bool cli);
};

}  // namespace server
