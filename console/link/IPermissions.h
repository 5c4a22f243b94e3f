// IPermissions: what the session's decoders and the local environment ask
// of the operator's permissions: whether the operator may read or write one
// instance of an element type ("QUE" a queue, "RES" a resource device, "USR"
// a user device), and which rights the operator has on a feature; and what
// the session hands it: every community and permission record (sets 213 to
// 219), of which it keeps what concerns the operator, and every record
// change, which it applies or re-requests. The session owns the object it is
// given and frees it with the rest of the logon state; without one every
// answer is no and nothing is kept. The members with a body answer as an
// object that knows of no right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace console {

class IPermissions {
public:
    virtual ~IPermissions() = default;
    virtual void GetCommunityInstancePermissions(std::string_view ElementType, std::string_view InstanceRef,
                                                 bool& Read, bool& Write) const = 0;
    virtual void GetFeaturePermissions(std::string_view FeatureType, std::string_view ElementType,
                                       std::string_view InstanceRef, bool& Create, bool& Delete, bool& Read,
                                       bool& Write) const
    {
        (void)FeatureType, (void)ElementType, (void)InstanceRef;
        Create = Delete = Read = Write = false;
    }
    virtual bool IsFullAccess() const { return false; }
    virtual bool IsSuperUser() const { return false; }
    // One row of a community or permission set, in the layout of its type.
    virtual void KeepRecord(const common::TRecordSetLayout& Layout, const common::TSetRow& Row) = 0;
    // A record change (kind, data state 3 deleted or else added/changed,
    // and the changed record's three references).
    virtual void ProcessPermissionsChangeEvent(int32_t Kind, int32_t DataState, const std::string& UniqueRef,
                                               const std::string& SecondaryRef, const std::string& TernaryRef)
    {
        (void)Kind, (void)DataState, (void)UniqueRef, (void)SecondaryRef, (void)TernaryRef;
    }
};

}  // namespace console
