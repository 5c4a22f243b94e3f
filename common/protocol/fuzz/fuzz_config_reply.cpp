// Feeds arbitrary bytes to the configuration reply decoder: no crash, no read
// past the input. Every record it accepts must encode to bytes that decode
// again, and encoding what those decode to gives the same bytes (texts are
// cut on character boundaries and flags normalised once, then stay).
#include "common/protocol/ConfigFetchRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace common;

namespace {

std::string EncodeSet(const TRecordSet& set)
{
    std::string out;
    TRecordSetWriter w(out, *RecordSetLayout(set.Header.RecordType), set.Header.InvokeId);
    for (const auto& row : set.Rows)
        if (!w.AddRow(row)) std::abort();
    w.Finish(true);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<TConfigReplyRecord> records;
    DecodeConfigReply(in, records);
    for (const auto& r : records) {
        if (const auto* fixed = std::get_if<TFixedRecord>(&r.Body)) {
            std::string once;
            if (!AppendFixedRecord(once, *fixed)) std::abort();
            TFixedRecord back;
            if (!DecodeFixedRecord(once, back)) std::abort();
            std::string twice;
            if (!AppendFixedRecord(twice, back) || twice != once) std::abort();
        } else if (const auto* set = std::get_if<TRecordSet>(&r.Body)) {
            const std::string once = EncodeSet(*set);
            TRecordSet back;
            size_t consumed = 0;
            if (!DecodeRecordSet(once, back, consumed) || consumed != once.size()) std::abort();
            if (EncodeSet(back) != once) std::abort();
        }
    }
    return 0;
}
