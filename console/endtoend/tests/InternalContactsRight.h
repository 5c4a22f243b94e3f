// The console's view of an operator's rights in the end-to-end tests that
// edit contacts: internal contacts may be made, read, amended and deleted
// (the server checks its own rights on every request).
#pragma once

#include "common/protocol/ConfigFetchRecords.h"
#include "console/link/IPermissions.h"

#include <string_view>

namespace console::testing {

class TInternalContactsRight : public console::IPermissions {
public:
    void GetCommunityInstancePermissions(std::string_view, std::string_view, bool& read, bool& write) const override
    {
        read = write = true;
    }
    void GetFeaturePermissions(std::string_view feature, std::string_view, std::string_view, bool& create,
                               bool& del, bool& read, bool& write) const override
    {
        create = del = read = write = feature == "CNSLA.Quarn.Option.IntContacts";
    }
    void KeepRecord(const common::TRecordSetLayout&, const common::TSetRow&) override {}
};

}  // namespace console::testing
