/*
 * Converts agent-queue statistics between a struct and a fixed 128-byte record. Encoder and
 * decoder repeat the same offsets, so a layout change has to be made in both.
 */
#include "common/protocol/AgentQueueStatsRecord.h"

namespace common {

namespace {

void PutText(std::string& out, size_t offset, size_t width, std::string_view text)
{
    // Keeps the last byte of the field as terminator: with width 10, a 12-character text is cut to
    // 9.
    const size_t n = text.size() < width ? text.size() : width - 1;
    out.replace(offset, n, text.substr(0, n));
}

std::string GetText(std::string_view in, size_t offset, size_t width)
{
    const std::string_view field = in.substr(offset, width);
    // Without a zero byte, find returns npos and the whole field is taken.
    return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

void AppendAgentQueueStatsRecord(std::string& out, const TAgentQueueStatsRecord& r)
{
    const size_t at = out.size();
    AppendRecordHeader(out, TRecordHeader{AgentQueueStatsRecordType, rscData, r.InvokeId});
    // Zero-fills everything after the header, which supplies the text terminators and the padding
    // at 30 and 31.
    out.resize(at + AgentQueueStatsRecordSize, '\0');
    out[at + 8] = r.Enabled ? 1 : 0;
    PutText(out, at + 9, 10, r.QueueReference);
    PutText(out, at + 19, 10, r.AgentReference);
    out[at + 29] = r.QueueActive ? 1 : 0;
    PutUInt32(out, at + 32, static_cast<uint32_t>(r.Number));
    // The last counter, index 22, starts at 36 + 88 = 124 and ends the record at 128.
    for (size_t i = 0; i < AgentQueueStatsCounterCount; ++i)
        PutUInt32(out, at + 36 + 4 * i, static_cast<uint32_t>(r.Counters[i]));
}

bool DecodeAgentQueueStatsRecord(std::string_view in, TAgentQueueStatsRecord& record)
{
    if (in.size() < AgentQueueStatsRecordSize || GetUInt16(in, 0) != AgentQueueStatsRecordType) return false;
    // Filled separately and moved at the end, so a refused input leaves the caller's record
    // unchanged.
    TAgentQueueStatsRecord r;
    r.InvokeId = GetUInt32(in, 4);
    r.Enabled = in[8] != 0;
    r.QueueReference = GetText(in, 9, 10);
    r.AgentReference = GetText(in, 19, 10);
    r.QueueActive = in[29] != 0;
    r.Number = static_cast<int32_t>(GetUInt32(in, 32));
    for (size_t i = 0; i < AgentQueueStatsCounterCount; ++i)
        r.Counters[i] = static_cast<int32_t>(GetUInt32(in, 36 + 4 * i));
    record = std::move(r);
    return true;
}

}  // namespace common
