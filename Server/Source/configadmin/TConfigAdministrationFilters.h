// TFilterItemAdministration: records 49 and 50, the call filter items (a new
// one with a filter of its own), switched on and off in the router's call
// filter groups.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Server/Source/configadmin/TConfigAdministrationFrame.h"

namespace server {

class TFilterItemAdministration : public TConfigAdministrationFrame {
public:
    using TConfigAdministrationFrame::TConfigAdministrationFrame;

    // Fills the dispatcher's rows of the family's requests.
    void Install(TRequestDispatcher& dispatcher);

    // Records 49 and 50: a filter item (a new one with a filter of its own),
    // switched on and off in the router's call filter groups.
    void AmendFilterItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);
    void DeleteFilterItem(TICDClientConn* connection, int32_t invokeId, std::string_view record);

private:
    // The steps of AmendFilterItem on the request's fields, each refusal
    // traced and answered (false then): the stored item of an amend, the
    // owner by the filter's type with the media type it gives, the resource
    // group; the statements of the filter and its item written (a new item's
    // keys drawn into the request and `filterRef`); the record in memory,
    // new or amended; the owner's field the filter data mirrors.
    struct TFilterItemRequest;
    struct TFilterItemTarget;
    bool FindAmendedItem(const TChangeCall& call, const TFilterItemRequest& q, TFilterItemTarget& target);
    bool FindFilterOwner(const TChangeCall& call, const TFilterItemRequest& q, TFilterItemTarget& target);
    bool FindItemGroup(const TChangeCall& call, const TFilterItemRequest& q, TFilterItemTarget& target);
    bool WriteFilterItem(const TChangeCall& call, TFilterItemRequest& q, const TFilterItemTarget& target,
                         std::string& filterRef);
    void KeepNewFilterItem(const TFilterItemRequest& q, TFilterItemTarget& target, const std::string& filterRef);
    void KeepAmendedFilterItem(const TFilterItemRequest& q, const TFilterItemTarget& target);
    void MirrorFilterData(const TFilterItemRequest& q, const TFilterItemTarget& target);
    // The router queue a filter of the type applies to: the owner agent's
    // agent queue for the agent kinds, else the owner queue's; nullptr when
    // not live.
    class TBaseQueue* FilterOwnerQueue(int32_t type, const std::string& owner);
    // Files the item in the router's call filter groups when its owner is
    // live with the class and medium its kind needs (an active item is left
    // as it is); takes it out again. Never throw.
    void ActivateCallFilterItem(class TICDQueueFilterItem& item);
    void DeactivateCallFilterItem(class TICDQueueFilterItem& item);
};

}  // namespace server
