// IPermissions: what the session's decoders ask of the operator's
// permissions: whether the operator may read or write one instance of an
// element type ("QUE" a queue, "RES" a resource device, "USR" a user
// device); and what they hand it: every community and permission record
// (sets 213 to 219), of which it keeps what concerns the operator. The
// session owns the object it is given and frees it with the rest of the
// logon state; without one every answer is no and nothing is kept.
#pragma once

#include <string_view>

#include "common/protocol/ConfigFetchRecords.h"

namespace console {

class IPermissions {
public:
    virtual ~IPermissions() = default;
    virtual void GetCommunityInstancePermissions(std::string_view ElementType, std::string_view InstanceRef,
                                                 bool& Read, bool& Write) const = 0;
    // One row of a community or permission set, in the layout of its type.
    virtual void KeepRecord(const common::TRecordSetLayout& Layout, const common::TSetRow& Row) = 0;
};

}  // namespace console
