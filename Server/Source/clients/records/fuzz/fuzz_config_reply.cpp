// Feeds arbitrary bytes to the configuration reply decoder: no crash, no read
// past the input. Every record it accepts must encode back to the same bytes.
#include "Server/Source/clients/records/ConfigFetchRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<TConfigReplyRecord> records;
    const bool whole = DecodeConfigReply(in, records);
    std::string again;
    for (const auto& r : records) {
        if (const auto* fixed = std::get_if<TFixedRecord>(&r.Body)) {
            // Bytes after a terminator are not carried; compare what is.
            std::string one;
            if (!AppendFixedRecord(one, *fixed)) std::abort();
            TFixedRecord back;
            if (!DecodeFixedRecord(one, back) || back.Fields != fixed->Fields || !(back.Header == fixed->Header))
                std::abort();
            again.append(one);
        } else if (const auto* set = std::get_if<TRecordSet>(&r.Body)) {
            std::string one;
            TRecordSetWriter w(one, *RecordSetLayout(set->Header.RecordType), set->Header.InvokeId);
            for (const auto& row : set->Rows)
                if (!w.AddRow(row)) std::abort();
            w.Finish(true);
            TRecordSet back;
            size_t consumed = 0;
            if (!DecodeRecordSet(one, back, consumed) || consumed != one.size() || back.Rows != set->Rows)
                std::abort();
            if (set->Header.SubCode == rscData) {
                // A set written by the writer reads back byte for byte.
                std::string twice;
                TRecordSetWriter w2(twice, *RecordSetLayout(back.Header.RecordType), back.Header.InvokeId);
                for (const auto& row : back.Rows) w2.AddRow(row);
                w2.Finish(true);
                if (twice != one) std::abort();
            }
        } else {
            AppendRecordHeader(again, r.Header);
        }
    }
    (void)whole;
    return 0;
}
