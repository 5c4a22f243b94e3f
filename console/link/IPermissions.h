// IPermissions: what the session's decoders ask of the operator's
// permissions: whether the operator may read or write one instance of an
// element type ("QUE" a queue, "RES" a resource device, "USR" a user
// device). The session owns the object it is given and frees it with the
// rest of the logon state; without one every answer is no.
#pragma once

#include <string_view>

namespace console {

class IPermissions {
public:
    virtual ~IPermissions() = default;
    virtual void GetCommunityInstancePermissions(std::string_view ElementType, std::string_view InstanceRef,
                                                 bool& Read, bool& Write) const = 0;
};

}  // namespace console
