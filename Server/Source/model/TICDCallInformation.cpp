#include "Server/Source/model/TICDCallInformation.h"

namespace server {

TICDCallDataPacketList& TICDCallInformation::Packets()
{
    if (!DataPackets) DataPackets = std::make_unique<TICDCallDataPacketList>();
    return *DataPackets;
}

void TICDCallInformation::DefineProperties(TComponentFiler& filer)
{
    TStreamComponent::DefineProperties(filer);
    filer.DefineProperty(
        "CallInformation", [this](TComponentReader& r) { return ReadCallInformation(r); },
        [this](TComponentWriter& w) { WriteCallInformation(w); }, true);
}

void TICDCallInformation::WriteCallInformation(TComponentWriter& w) const
{
    w.WriteString(CallApplicationID);
    w.WriteInteger(CallIdentifier);
    w.WriteString(CallPort);
    w.WriteString(CallTrunk);
    w.WriteString(CallCLI);
    w.WriteString(CallDDI);
    w.WriteInteger(CallPriority);
    w.WriteBoolean(CallType);
    w.WriteBoolean(CallOrigin);
    w.WriteString(CallSourceUnique);
    w.WriteString(CallSourceData);
    w.WriteString(CallDestinationUnique);
    w.WriteString(CallDestinationData);
    w.WriteString(CallLastSystemQueue);
    w.WriteString(CallDDITag);
    w.WriteString(CallCLITag);
    w.WriteString(CallCLIRefData);
    w.WriteString(CallFilterUnique);
    w.WriteString(CallRoutingTag);
    w.WriteString(CallInstigationData);
    w.WriteInteger(CallInstanceData);
    w.WriteString(CallResourceGroup);
}

bool TICDCallInformation::ReadCallInformation(TComponentReader& r)
{
    // Read into a copy first so that a value that fails leaves this one whole.
    TICDCallInformation v;
    r.ReadString(v.CallApplicationID);
    r.ReadInteger(v.CallIdentifier);
    r.ReadString(v.CallPort);
    r.ReadString(v.CallTrunk);
    r.ReadString(v.CallCLI);
    r.ReadString(v.CallDDI);
    r.ReadInteger(v.CallPriority);
    r.ReadBoolean(v.CallType);
    r.ReadBoolean(v.CallOrigin);
    r.ReadString(v.CallSourceUnique);
    r.ReadString(v.CallSourceData);
    r.ReadString(v.CallDestinationUnique);
    r.ReadString(v.CallDestinationData);
    r.ReadString(v.CallLastSystemQueue);
    r.ReadString(v.CallDDITag);
    r.ReadString(v.CallCLITag);
    r.ReadString(v.CallCLIRefData);
    r.ReadString(v.CallFilterUnique);
    r.ReadString(v.CallRoutingTag);
    r.ReadString(v.CallInstigationData);
    r.ReadInteger(v.CallInstanceData);
    r.ReadString(v.CallResourceGroup);
    if (!r.Ok()) return false;
    AssignStreamedValues(v);
    return true;
}

void TICDCallInformation::AssignStreamedValues(const TICDCallInformation& s)
{
    CallApplicationID = s.CallApplicationID;
    CallIdentifier = s.CallIdentifier;
    CallPort = s.CallPort;
    CallTrunk = s.CallTrunk;
    CallCLI = s.CallCLI;
    CallDDI = s.CallDDI;
    CallPriority = s.CallPriority;
    CallType = s.CallType;
    CallOrigin = s.CallOrigin;
    CallSourceUnique = s.CallSourceUnique;
    CallSourceData = s.CallSourceData;
    CallDestinationUnique = s.CallDestinationUnique;
    CallDestinationData = s.CallDestinationData;
    CallLastSystemQueue = s.CallLastSystemQueue;
    CallDDITag = s.CallDDITag;
    CallCLITag = s.CallCLITag;
    CallCLIRefData = s.CallCLIRefData;
    CallFilterUnique = s.CallFilterUnique;
    CallRoutingTag = s.CallRoutingTag;
    CallInstigationData = s.CallInstigationData;
    CallInstanceData = s.CallInstanceData;
    CallResourceGroup = s.CallResourceGroup;
}

void TICDCallInformation::WriteImage(std::vector<uint8_t>& out) const
{
    WriteComponentImage(*this, out);
}

bool TICDCallInformation::ReadImage(std::span<const uint8_t> data, size_t& consumed, std::string& error)
{
    TICDCallInformation read;
    if (!ReadComponentImage(read, data, consumed, error)) return false;
    Name = read.Name;
    AssignStreamedValues(read);
    return true;
}

void TICDCallInformation::CopyFrom(const TICDCallInformation& s)
{
    if (&s == this) return;
    CallApplicationID = s.CallApplicationID;
    CallIdentifier = s.CallIdentifier;
    LinkedCallIdentifier = s.LinkedCallIdentifier;
    CallPort = s.CallPort;
    CallTrunk = s.CallTrunk;
    CallCLI = s.CallCLI;
    CallDDI = s.CallDDI;
    CallSourceUnique = s.CallSourceUnique;
    CallSourceData = s.CallSourceData;
    CallDestinationUnique = s.CallDestinationUnique;
    CallDestinationData = s.CallDestinationData;
    CallLastSystemQueue = s.CallLastSystemQueue;
    DDIUniqueRef = s.DDIUniqueRef;
    CallDDITag = s.CallDDITag;
    CLIUniqueRef = s.CLIUniqueRef;
    CallCLITag = s.CallCLITag;
    CallCLIRefData = s.CallCLIRefData;
    CallFilterUnique = s.CallFilterUnique;
    CallRoutingTag = s.CallRoutingTag;
    if (!s.CallResourceGroup.empty()) CallResourceGroup = s.CallResourceGroup;
    CallPriority = s.CallPriority;
    CallType = s.CallType;
    CallOrigin = s.CallOrigin;
    DestinationAgentRef = s.DestinationAgentRef;
    CallInstigationData = s.CallInstigationData;
    CallInstanceData = s.CallInstanceData;
    HeaderLog = s.HeaderLog;
    PacketsSent = s.PacketsSent;
    if (s.DataPackets) {
        TICDCallDataPacketList& mine = Packets();
        mine.ClearPackets();
        s.DataPackets->CopyPacketsTo(mine);
    }
}

void TICDCallInformation::CopyNumbers(const TICDCallInformation& s)
{
    CallTrunk = s.CallTrunk;
    CallCLI = s.CallCLI;
    CLIUniqueRef = s.CLIUniqueRef;
    CallCLITag = s.CallCLITag;
    CallCLIRefData = s.CallCLIRefData;
    CallDDI = s.CallDDI;
    DDIUniqueRef = s.DDIUniqueRef;
    CallDDITag = s.CallDDITag;
}

void TICDCallInformation::CopyNumberDetails(const TICDCallInformation& s)
{
    NumberDetailsSet = true;
    if (&s == this) return;
    CallPort = s.CallPort;
    CopyNumbers(s);
    CallPriority = s.CallPriority;
    CallOrigin = s.CallOrigin;
}

void TICDCallInformation::MergeFrom(const TICDCallInformation& s)
{
    if (&s == this) return;
    NumberDetailsSet = s.NumberDetailsSet;
    CallSourceUnique = s.CallSourceUnique;
    CallSourceData = s.CallSourceData;
    if (CallDestinationUnique.empty()) {
        CallDestinationUnique = s.CallDestinationUnique;
        CallDestinationData = s.CallDestinationData;
    }
    CallLastSystemQueue = s.CallLastSystemQueue;
    CopyNumbers(s);
    if (CallFilterUnique.empty()) {
        CallFilterUnique = s.CallFilterUnique;
        CallRoutingTag = s.CallRoutingTag;
    }
    CallPriority = s.CallPriority;
    CallOrigin = s.CallOrigin;
    if (s.DataPackets && s.DataPackets->Count() > 0) s.DataPackets->CopyPacketsTo(Packets());
}

}  // namespace server
