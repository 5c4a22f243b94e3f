// Speed_Dials: one speed dial of an agent. Owned by the configuration's
// SpeedDialList under Speed_Dials_Unique_Ref; not linked to its agent record
// (readers select by Agent_Unique_Ref). Fields only.
#pragma once

#include "Server/Source/model/TFixedText.h"

namespace server {

class TICDSpeedDials {
public:
    TFixedText<9> Speed_Dials_Unique_Ref;  // key
    TFixedText<9> Agent_Unique_Ref;
    TFixedText<50> Number;
    TFixedText<50> Name;
    TFixedText<50> Company_Name;
};

}  // namespace server
