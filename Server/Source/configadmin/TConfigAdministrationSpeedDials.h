// TSpeedDialAdministration: records 187, 188, 190 and 191, the notes keywords
// operators attach to call notes and the speed dials (of one agent, or of
// none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TSpeedDialAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 187, 188, 190, 191: notes keywords and speed dials.
    void AmendNotesKeyword(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteNotesKeyword(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendSpeedDials(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteSpeedDials(TICDClientConn* connection, int32_t invokeId, std::string_view record);
};

}  // namespace server
