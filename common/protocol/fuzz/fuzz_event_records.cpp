// Feeds arbitrary bytes to the decoders of the records the server sends:
// agent, queue, colleague, forward and state records, call information with
// its data packets, agent location, module version, permission information,
// server information and the community and permission sets. No crash, no
// read past the input; what decodes re-encodes to bytes that decode to the
// same values.
#include "common/protocol/AgentRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/QueueRecords.h"
#include "common/protocol/ServerRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace common;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

// Decodes; on success encodes again and decodes that to the same bytes.
template <class T, class D, class A>
void RoundTrip(std::string_view in, D decode, A append)
{
    T record;
    if (!decode(in, record)) return;
    std::string again;
    append(again, record);
    T back;
    Check(decode(again, back));
    std::string third;
    append(third, back);
    Check(third == again);
}

void FixedRecords(std::string_view in)
{
    RoundTrip<TAgentLogonRecord>(in, DecodeAgentLogonRecord, AppendAgentLogonRecord);
    RoundTrip<TAgentStateRecord>(in, DecodeAgentStateRecord, AppendAgentStateRecord);
    RoundTrip<TAgentDetailsRecord>(in, DecodeAgentDetailsRecord, AppendAgentDetailsRecord);
    RoundTrip<TColleagueRecord>(in, DecodeColleagueRecord, AppendColleagueRecord);
    RoundTrip<TColleagueQueueRecord>(in, DecodeColleagueQueueRecord, AppendColleagueQueueRecord);
    RoundTrip<TAgentForwardRecord>(in, DecodeAgentForwardRecord, AppendAgentForwardRecord);
    RoundTrip<TQueueMembershipRecord>(in, DecodeQueueMembershipRecord, AppendQueueMembershipRecord);
    RoundTrip<TQueueRecord>(in, DecodeQueueRecord, AppendQueueRecord);
    RoundTrip<TNotReadyReasonRecord>(in, DecodeNotReadyReasonRecord, AppendNotReadyReasonRecord);
    RoundTrip<TAgentLocationRecord>(in, DecodeAgentLocationRecord, AppendAgentLocationRecord);
    RoundTrip<TPermissionInformationRecord>(in, DecodePermissionInformationRecord, AppendPermissionInformationRecord);
}

void ModuleVersion(std::string_view in)
{
    TModuleVersionRecord record;
    if (!DecodeModuleVersionRecord(in, record)) return;
    Check(ModuleVersionRecordLength(in) <= in.size());
    std::string again;
    Check(AppendModuleVersionRecord(again, record));
    TModuleVersionRecord back;
    Check(DecodeModuleVersionRecord(again, back) && back.Name == record.Name && back.Version == record.Version);
}

void CallInformation(std::string_view in)
{
    TCallInformationHead head;
    std::string_view body;
    if (DecodeCallInformationRecord(in, head, body)) {
        Check(body.data() >= in.data() && body.data() + body.size() <= in.data() + in.size());
        Check(body.size() + CallInformationHeadSize == size_t(head.Length) + RecordHeaderSize);
    }
    // The packets as the data packet requests carry them, from any offset.
    std::vector<TDataPacket> packets;
    size_t consumed = 0;
    const bool whole = DecodeDataPackets(in, 1000, packets, consumed);
    Check(consumed <= in.size());
    if (whole || !packets.empty()) {
        std::string again;
        for (const TDataPacket& p : packets) Check(AppendDataPacket(again, p));
        std::vector<TDataPacket> back;
        size_t used = 0;
        Check(DecodeDataPackets(again, static_cast<uint32_t>(packets.size()), back, used) && back == packets);
        Check(used == again.size());
    }
}

void Sets(std::string_view in)
{
    TRecordSet set;
    size_t consumed = 0;
    if (DecodeRecordSet(in, set, consumed)) Check(consumed <= in.size());
    TRecordHeader header;
    TICDServerInformation information;
    if (DecodeServerInformationRecord(in, header, information, consumed)) Check(consumed <= in.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    FixedRecords(in);
    ModuleVersion(in);
    CallInformation(in);
    Sets(in);
    return 0;
}
