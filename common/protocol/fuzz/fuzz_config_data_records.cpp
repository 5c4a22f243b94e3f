// Reads arbitrary bytes as the configuration fetch's data records (the
// fixed layouts, contact properties 171 and the external source records):
// no crash, no read past the input, and whatever reads back is written again
// to a record that reads back the same.
#include "common/protocol/ConfigDataRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    TDataRecord record;
    if (ReadDataRecord(in, record)) {
        std::string again;
        if (!AppendDataRecord(again, record)) std::abort();
        // Compared as bytes: a double may be a NaN.
        TDataRecord back;
        std::string third;
        if (!ReadDataRecord(again, back) || !AppendDataRecord(third, back) || third != again) std::abort();
    }
    TRecordHeader header;
    std::vector<TContactPropertyEntry> entries;
    size_t consumed = 0;
    if (ReadContactProperties(in, header, entries, consumed)) {
        if (consumed > size) std::abort();
        std::string again;
        AppendContactProperties(again, header.InvokeId, entries);
        std::vector<TContactPropertyEntry> back;
        if (!ReadContactProperties(again, header, back, consumed) || back != entries) std::abort();
    }
    TItemRecord item;
    if (ReadSourceItemRecord(in, item)) {
        std::string again;
        if (!AppendSourceItemRecord(again, item) || again.size() != size) std::abort();
    }
    return 0;
}
