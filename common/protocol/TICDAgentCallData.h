// TICDAgentCallData: the call description a client reads from the call
// information record 17: the component image with the one property
// "CallInformation", 22 typed values in a fixed order (application id, call
// identifier, port, trunk, CLI, DDI, priority, call type, call origin, source
// unique and data, destination unique and data, last system queue, DDI tag,
// CLI tag, CLI reference data, filter unique, routing tag, instigation data,
// instance data, resource group). The server writes the same values in the
// same order from its own call information.
//
// No lock, no thread of its own (used by one thread at a time); no events.
#pragma once

#include <cstdint>
#include <string>

#include "common/protocol/TStreamComponent.h"

namespace common {

class TICDAgentCallData : public TStreamComponent {
public:
    TICDAgentCallData() = default;

    const char* ClassName() const override { return "TICDAgentCallData"; }

    std::string CallApplicationID;
    int32_t CallIdentifier = -1;
    std::string CallPort;
    std::string CallTrunk;
    std::string CallCLI;
    std::string CallDDI;
    int32_t CallPriority = 0;
    bool CallType = false;
    bool CallOrigin = false;
    std::string CallSourceUnique;
    std::string CallSourceData;
    std::string CallDestinationUnique;
    std::string CallDestinationData;
    std::string CallLastSystemQueue;
    std::string CallDDITag;
    std::string CallCLITag;
    std::string CallCLIRefData;
    std::string CallFilterUnique;
    std::string CallRoutingTag;
    std::string CallInstigationData;
    int32_t CallInstanceData = 0;
    std::string CallResourceGroup;

protected:
    void DefineProperties(TComponentFiler& filer) override;

private:
    bool ReadValues(TComponentReader& reader);
    void WriteValues(TComponentWriter& writer) const;
};

}  // namespace common
