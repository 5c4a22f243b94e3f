// TICDCallInformation: the description of one call that the routing engine
// keeps with each call item, that the event handlers fill with number lookups
// and history links, and that goes to the consoles inside the call record as
// a component image with the one property "CallInformation" (22 values; see
// WriteCallInformation). Beside the streamed values it carries server-only
// state: the number lookup keys, a link to the call's history header and the
// call's data packets.
//
// Owns its packet list (created on first need); HeaderLog is only a link (the
// list of calls in progress owns the header). No lock of its own: used under
// the routing lock or by one thread at a time. Fires no events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Server/Source/model/TICDCallDataPacketList.h"
#include "common/protocol/TStreamComponent.h"

namespace server {

using common::TComponentFiler;
using common::TComponentReader;
using common::TComponentWriter;
using common::TStreamComponent;

class TICDCallHeaderLog;

class TICDCallInformation : public TStreamComponent {
public:
    TICDCallInformation() = default;
    ~TICDCallInformation() override = default;

    const char* ClassName() const override { return "TICDCallInformation"; }

    bool NumberDetailsSet = false;          // number details copied in from another call information
    std::string CallApplicationID;          // the call's history identifier
    int32_t CallIdentifier = -1;            // the telephony link's call identifier
    int32_t LinkedCallIdentifier = 0;       // call identifier of the call's connection
    std::string CallPort;                   // gateway or port the call came through
    std::string CallTrunk;
    std::string CallCLI;                    // calling number
    std::string CallDDI;                    // called number
    int32_t InterfaceID = 0;                // telephony interface identifier
    int32_t CallPriority = 0;
    bool CallType = false;                  // true inbound, false outbound
    bool CallOrigin = true;                 // true internal, false external
    std::string CallSourceUnique;
    std::string CallSourceData;
    std::string CallDestinationUnique;      // the queue while queued
    std::string CallDestinationData;
    std::string CallLastSystemQueue;
    std::string DDIUniqueRef;               // Unique_Ref_No of the DDI_Numbers row (not streamed)
    std::string CallDDITag;
    std::string CLIUniqueRef;               // Unique_Ref_No of the CLI_Numbers row (not streamed)
    std::string CallCLITag;
    std::string CallCLIRefData;
    std::string CallFilterUnique;           // the queue filter that routed the call
    std::string CallRoutingTag;             // route tag of that filter item
    std::string CallResourceGroup;
    int32_t StartEventCode = 0;             // telephony event that gave rise to the call (not streamed)
    std::string DestinationAgentRef;        // agent of the destination device (not streamed)
    std::string HostQueueRef;               // the queue that hosts a service call (not streamed)
    std::string CallInstigationData;        // agent key or device of the instigating party
    int32_t CallInstanceData = 0;           // 27 for calls carrying a phone message
    TICDCallHeaderLog* HeaderLog = nullptr; // the call's history header; not owned
    std::unique_ptr<TICDCallDataPacketList> DataPackets;  // nullptr until first needed
    bool PacketsSent = false;               // not streamed

    // The packet list, created when absent.
    TICDCallDataPacketList& Packets();

    // The 22 streamed values, in their fixed order.
    void WriteCallInformation(TComponentWriter& writer) const;
    // Reads the 22 values; on failure nothing is changed.
    bool ReadCallInformation(TComponentReader& reader);

    // The component image of this call information, appended to `out`.
    void WriteImage(std::vector<uint8_t>& out) const;
    // Reads an image from the start of `data`: on success the name and the 22
    // streamed values are replaced and `consumed` is the image's length; on
    // failure nothing changes and `error` says why.
    bool ReadImage(std::span<const uint8_t> data, size_t& consumed, std::string& error);

    // Copies everything a copy of the call needs (not NumberDetailsSet,
    // InterfaceID, StartEventCode); CallResourceGroup only when the source's
    // is set; the packets, replacing this one's, when the source has a list.
    void CopyFrom(const TICDCallInformation& source);
    // Copies the number details (port, trunk, numbers and their lookups,
    // priority, origin) and sets NumberDetailsSet.
    void CopyNumberDetails(const TICDCallInformation& source);
    // Takes over the source's details, keeping an already set destination and
    // filter; merges the source's packets into this one's. When the source's
    // numbers differ from this one's, the caller look-up's packets of this one
    // go first: they describe numbers it no longer has.
    void MergeFrom(const TICDCallInformation& source);
    // Removes the caller look-up's packets (the contact found for the call's
    // number), when there are any.
    void ForgetContact();

protected:
    void DefineProperties(TComponentFiler& filer) override;

private:
    void AssignStreamedValues(const TICDCallInformation& source);
    // Trunk, both numbers with their lookup keys, tags and reference data.
    void CopyNumbers(const TICDCallInformation& source);
};

}  // namespace server
