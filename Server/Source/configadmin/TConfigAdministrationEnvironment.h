// TEnvironmentPropertyAdministration: records 168 and 169, the environment
// properties (named settings; job titles and department URLs are lists whose
// entries get keys of their own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TEnvironmentPropertyAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 168, 169: environment properties (job titles need the rights
    // of element "JOB").
    void AmendEnvironmentProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteEnvironmentProperty(TICDClientConn* connection, int32_t invokeId, std::string_view record);
};

}  // namespace server
