/*
 * Streams, copies and merges the description of a call. One table of member pointers drives the
 * writing, the reading and the assignment of the streamed values, so the three agree on which
 * values take part and in what order. Both read paths fill a temporary object and assign from it
 * only after success. The copying methods differ in what they keep of the target: CopyFrom
 * replaces nearly everything, CopyNumberDetails touches the number fields, port, priority and
 * origin, and MergeFrom keeps a destination and filter already set.
 */
#include "Server/Source/model/TICDCallInformation.h"

#include <tuple>

namespace server {

// Creates the list as a side effect, so code that only wants to look at the packets tests
// DataPackets instead, as CopyFrom, MergeFrom and ForgetContact do.
TICDCallDataPacketList& TICDCallInformation::Packets()
{
    if (!DataPackets) DataPackets = std::make_unique<TICDCallDataPacketList>();
    return *DataPackets;
}

void TICDCallInformation::DefineProperties(TComponentFiler& filer)
{
    // The base class defines its own properties first, so "CallInformation" follows them.
    TStreamComponent::DefineProperties(filer);
    filer.DefineProperty(
        "CallInformation", [this](TComponentReader& r) { return ReadCallInformation(r); },
        [this](TComponentWriter& w) { WriteCallInformation(w); }, true);
}

namespace {

// The 22 streamed values, in the order of the "CallInformation" property.
constexpr auto StreamedValues = std::make_tuple(
    &TICDCallInformation::CallApplicationID, &TICDCallInformation::CallIdentifier, &TICDCallInformation::CallPort,
    &TICDCallInformation::CallTrunk, &TICDCallInformation::CallCLI, &TICDCallInformation::CallDDI,
    &TICDCallInformation::CallPriority, &TICDCallInformation::CallType, &TICDCallInformation::CallOrigin,
    &TICDCallInformation::CallSourceUnique, &TICDCallInformation::CallSourceData,
    &TICDCallInformation::CallDestinationUnique, &TICDCallInformation::CallDestinationData,
    &TICDCallInformation::CallLastSystemQueue, &TICDCallInformation::CallDDITag, &TICDCallInformation::CallCLITag,
    &TICDCallInformation::CallCLIRefData, &TICDCallInformation::CallFilterUnique,
    &TICDCallInformation::CallRoutingTag, &TICDCallInformation::CallInstigationData,
    &TICDCallInformation::CallInstanceData, &TICDCallInformation::CallResourceGroup);

// The comma fold runs f on the members strictly from left to right, so the order of the tuple is
// the order in the stream. Moving, adding or dropping an entry changes the image for reader and
// writer alike.
template <class F>
void ForEachStreamedValue(F&& f)
{
    std::apply([&](auto... member) { (f(member), ...); }, StreamedValues);
}

// The overload is picked by the member's type: CallPriority goes through WriteInteger, CallType
// through WriteBoolean. A streamed member of a new type needs both a WriteValue and a ReadValue.
void WriteValue(TComponentWriter& w, const std::string& v) { w.WriteString(v); }
void WriteValue(TComponentWriter& w, int32_t v) { w.WriteInteger(v); }
void WriteValue(TComponentWriter& w, bool v) { w.WriteBoolean(v); }
void ReadValue(TComponentReader& r, std::string& v) { r.ReadString(v); }
void ReadValue(TComponentReader& r, int32_t& v) { r.ReadInteger(v); }
void ReadValue(TComponentReader& r, bool& v) { r.ReadBoolean(v); }

}  // namespace

void TICDCallInformation::WriteCallInformation(TComponentWriter& w) const
{
    ForEachStreamedValue([&](auto member) { WriteValue(w, this->*member); });
}

bool TICDCallInformation::ReadCallInformation(TComponentReader& r)
{
    // Read into a copy first so that a value that fails leaves this one whole.
    TICDCallInformation v;
    ForEachStreamedValue([&](auto member) { ReadValue(r, v.*member); });
    // The reads are not checked one by one; a failure in any of them is expected to show here,
    // before anything is assigned.
    if (!r.Ok()) return false;
    AssignStreamedValues(v);
    return true;
}

void TICDCallInformation::AssignStreamedValues(const TICDCallInformation& s)
{
    ForEachStreamedValue([&](auto member) { this->*member = s.*member; });
}

void TICDCallInformation::WriteImage(std::vector<uint8_t>& out) const
{
    WriteComponentImage(*this, out);
}

bool TICDCallInformation::ReadImage(std::span<const uint8_t> data, size_t& consumed, std::string& error)
{
    TICDCallInformation read;
    if (!ReadComponentImage(read, data, consumed, error)) return false;
    // Fields outside the stream, such as HeaderLog, DataPackets and the number lookup keys, keep
    // their present values.
    Name = read.Name;
    AssignStreamedValues(read);
    return true;
}

void TICDCallInformation::CopyFrom(const TICDCallInformation& s)
{
    // Without this test a self-copy would clear the packet list and then copy from the emptied
    // list.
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
    HostQueueRef = s.HostQueueRef;
    CallInstigationData = s.CallInstigationData;
    CallInstanceData = s.CallInstanceData;
    HeaderLog = s.HeaderLog;
    PacketsSent = s.PacketsSent;
    // A source without a list leaves this one's packets in place; a source with an empty list
    // clears them.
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
    // Set before the self test, so passing the object to itself still marks the details as set.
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
    // Reference and data move as a pair, decided by the reference alone: with "A" here and "B" in
    // the source, both "A" and its data stay.
    if (CallDestinationUnique.empty()) {
        CallDestinationUnique = s.CallDestinationUnique;
        CallDestinationData = s.CallDestinationData;
    }
    CallLastSystemQueue = s.CallLastSystemQueue;
    // The consultation call of a transfer takes the caller's numbers here: the
    // contact found for its own (the operator who transferred it) would be
    // shown as the caller's.
    if (CallCLI != s.CallCLI || CallDDI != s.CallDDI) ForgetContact();
    // Must follow the comparison above, which needs the old numbers.
    CopyNumbers(s);
    if (CallFilterUnique.empty()) {
        CallFilterUnique = s.CallFilterUnique;
        CallRoutingTag = s.CallRoutingTag;
    }
    CallPriority = s.CallPriority;
    CallOrigin = s.CallOrigin;
    // Comes after ForgetContact, so contact packets brought by the source survive. The count test
    // avoids creating an empty list here.
    if (s.DataPackets && s.DataPackets->Count() > 0) s.DataPackets->CopyPacketsTo(Packets());
}

void TICDCallInformation::ForgetContact()
{
    if (!DataPackets) return;
    for (const char* label : {PacketLabelContactID, PacketLabelFirstName, PacketLabelLastName, PacketLabelCompany})
        TICDCallDataPacketList::RemovePacket(*DataPackets, 0, label);
}

}  // namespace server
