// TContactSynchAdministration: record 629, one contact's requests from a
// registered service applied as one change through the contacts' and the
// directory groups' own handlers.
#pragma once

#include <cstdint>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationContactRules.h"

namespace server {

class TContactAdministration;
class TDirGroupAdministration;

class TContactSynchAdministration : public TContactChangeFrame {
public:
    // Each request of the record runs the handler of its own family.
    TContactSynchAdministration(TConfigAdministrationState& state, const TExternalSourceAdministration& sources,
                                TContactAdministration& contacts, TDirGroupAdministration& dirGroups)
        : TContactChangeFrame(state, sources), contacts_(contacts), dirGroups_(dirGroups)
    {
    }

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Record 629: one contact's requests from a registered service, applied
    // as one change. Each request passes its own rights row and runs its own
    // handler's checks; their statements are written in one transaction of
    // the configuration database (and mirrored to the logging database as
    // one), and only then do their effects follow: the in-memory views, the
    // busy-lamp rows, the change notices. The record is answered once: an
    // online confirmation naming the first request's row, or the first
    // refusal's code, which leaves both databases and the views as they were.
    void SynchContactRecord(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // Runs a request of the record through its family's handler (the
    // record's decoding admits no other type).
    void RunRequest(uint16_t type, TICDClientConn* connection, int32_t invokeId, std::string_view request);

    TContactAdministration& contacts_;
    TDirGroupAdministration& dirGroups_;
};

}  // namespace server
