// TPresenceAdministration: records 318, 319, 321 and 322, the presence statuses
// and the contact statuses that give a directory contact one of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"
#include "common/platform/TDateTime.h"

namespace server {

class TContactStatus;
class TPresenceStatus;

class TPresenceAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 318, 319, 321, 322: presence statuses and contact statuses.
    void AmendPresenceStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeletePresenceStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void AmendContactStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteContactStatus(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // The fields of a contact status request (records 321 and 322).
    struct TContactStatusRequest;
    // The steps of AmendContactStatus on the request's fields; each failure
    // is traced and answered, and the step returns false then. An amend
    // finds the stored contact status and the presence status it takes; an
    // add finds the presence status and a contact's directory entry that
    // may take it. The presence status's rules are checked (`now`: the time
    // they were checked at). The row is written under the stored key or a
    // new one (`key`), then the record in memory takes the fields and links.
    bool FindAmendedContactStatus(const TChangeCall& call, const TContactStatusRequest& request,
                                  TContactStatus*& stored, TPresenceStatus*& presence);
    bool FindAddedContactStatus(const TChangeCall& call, const TContactStatusRequest& request,
                                TPresenceStatus*& presence);
    bool ContactStatusFollowsRules(const TChangeCall& call, const TContactStatusRequest& request,
                                   const TPresenceStatus& presence, double& now);
    bool WriteContactStatus(const TChangeCall& call, const TContactStatusRequest& request,
                            const TContactStatus* stored, const TPresenceStatus& presence,
                            const common::TDateTime& event, std::string& key);
    void StoreContactStatus(const TContactStatusRequest& request, TContactStatus* stored, TPresenceStatus& presence,
                            const common::TDateTime& event, const std::string& key);
};

}  // namespace server
