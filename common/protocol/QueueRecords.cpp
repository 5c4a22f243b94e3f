/*
 * Writes and reads three kinds of queue-related record, field by field at fixed byte offsets. An
 * Append function opens a record of full size at the end of the caller's buffer and fills it in
 * place; its Decode partner checks the input first and then reads the same offsets from the front.
 * The offsets are spelled out separately on both sides, so a field that moves must move in both
 * functions.
 */
#include "common/protocol/QueueRecords.h"

#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"

namespace common {

void AppendQueueMembershipRecord(std::string& out, const TQueueMembershipRecord& r)
{
    // `out` may already hold earlier records, so offsets count from `at`, not from the start of
    // the buffer.
    const size_t at = BeginFixedRecord(out, r.Header, QueueMembershipRecordSize);
    PutFixedText(out, at + 8, 10, r.QueueReference);
    PutFixedText(out, at + 18, 31, r.QueueName);
    out[at + 49] = static_cast<char>(r.Status);
    PutUInt16(out, at + 50, r.Instigator);
    PutUInt16(out, at + 52, r.DataState);
    PutUInt16(out, at + 54, r.QueueType);
    PutUInt16(out, at + 56, r.SkillPriority);
}

bool DecodeQueueMembershipRecord(std::string_view in, TQueueMembershipRecord& r)
{
    // This must precede the reads below, which index `in` directly; the last one ends at byte 58
    // of 60.
    if (!CheckFixedRecord(in, qrtQueueMembership, QueueMembershipRecordSize, r.Header)) return false;
    r.QueueReference = GetFixedText(in, 8, 10);
    r.QueueName = GetFixedText(in, 18, 31);
    r.Status = static_cast<uint8_t>(in[49]);
    r.Instigator = GetUInt16(in, 50);
    r.DataState = GetUInt16(in, 52);
    r.QueueType = GetUInt16(in, 54);
    r.SkillPriority = GetUInt16(in, 56);
    return true;
}

void AppendQueueRecord(std::string& out, const TQueueRecord& r)
{
    const size_t at = BeginFixedRecord(out, r.Header, QueueRecordSize);
    PutFixedText(out, at + 8, 10, r.QueueReference);
    PutFixedText(out, at + 18, 31, r.QueueName);
    PutFixedText(out, at + 49, 41, r.QueueLocation);
    PutUInt16(out, at + 90, r.QueueType);
    out[at + 92] = static_cast<char>(r.Completion);
    // Bytes 93 to 95 stay unused before this word. A timeout of -1 travels as 0xFFFFFFFF, and the
    // decoder's cast restores it.
    PutUInt32(out, at + 96, static_cast<uint32_t>(r.CompletionTimeout));
    out[at + 100] = static_cast<char>(r.CompletionRequired1);
    PutFixedText(out, at + 101, 10, r.CompletionGroup1);
    out[at + 111] = static_cast<char>(r.CompletionRequired2);
    PutFixedText(out, at + 112, 10, r.CompletionGroup2);
    out[at + 122] = static_cast<char>(r.CompletionRequired3);
    PutFixedText(out, at + 123, 10, r.CompletionGroup3);
    // The third group ends at 133, the word starts at 136. It goes out as given and is not derived
    // from other fields.
    PutUInt32(out, at + 136, r.StateWord);
}

bool DecodeQueueRecord(std::string_view in, TQueueRecord& r)
{
    if (!CheckFixedRecord(in, qrtQueue, QueueRecordSize, r.Header)) return false;
    r.QueueReference = GetFixedText(in, 8, 10);
    r.QueueName = GetFixedText(in, 18, 31);
    r.QueueLocation = GetFixedText(in, 49, 41);
    r.QueueType = GetUInt16(in, 90);
    r.Completion = static_cast<uint8_t>(in[92]);
    r.CompletionTimeout = static_cast<int32_t>(GetUInt32(in, 96));
    r.CompletionRequired1 = static_cast<uint8_t>(in[100]);
    r.CompletionGroup1 = GetFixedText(in, 101, 10);
    r.CompletionRequired2 = static_cast<uint8_t>(in[111]);
    r.CompletionGroup2 = GetFixedText(in, 112, 10);
    r.CompletionRequired3 = static_cast<uint8_t>(in[122]);
    r.CompletionGroup3 = GetFixedText(in, 123, 10);
    r.StateWord = GetUInt32(in, 136);
    return true;
}

uint32_t QueueStateWord(uint16_t instigator, uint16_t dataState, uint8_t deliveryState)
{
    // Instigator 2, data state 3 and delivery state 5 give 0x02030005. Because this is a sum, a
    // data state of 256 would carry into the instigator's byte.
    return (uint32_t(instigator) << 24) + (uint32_t(dataState) << 16) + deliveryState;
}

void AppendNotReadyReasonRecord(std::string& out, const TNotReadyReasonRecord& r)
{
    const size_t at = BeginFixedRecord(out, r.Header, NotReadyReasonRecordSize);
    PutFixedText(out, at + 8, 10, r.ReasonReference);
    PutFixedText(out, at + 18, 51, r.Description);
    // The description ends at 69, so one byte is skipped before this word.
    PutUInt16(out, at + 70, r.DataState);
}

bool DecodeNotReadyReasonRecord(std::string_view in, TNotReadyReasonRecord& r)
{
    if (!CheckFixedRecord(in, qrtNotReadyReason, NotReadyReasonRecordSize, r.Header)) return false;
    r.ReasonReference = GetFixedText(in, 8, 10);
    r.Description = GetFixedText(in, 18, 51);
    r.DataState = GetUInt16(in, 70);
    return true;
}

}  // namespace common
