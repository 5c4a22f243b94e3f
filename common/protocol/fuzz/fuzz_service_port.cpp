// Feeds arbitrary bytes, split in two reads, through the service port's
// request walk and every request decoder: no crash, no read past the input.
// A configuration record that decodes whole encodes to bytes that decode to
// the same fields.
#include "common/protocol/ServicePortReassembler.h"
#include "common/protocol/ServicePortRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TServicePortReassembler walk;
    walk.OnRecord = [](const uint8_t* p, size_t n) {
        TServicePortHeader h;
        if (!DecodeServicePortHeader(p, n, h) || static_cast<size_t>(h.Length) != n) std::abort();
        TRegistryRequest request;
        DecodeRegistryRequest(p, n, request);
        TServiceConfigurationFields fields;
        if (DecodeConfigurationRecord(p, n, fields)) {
            const auto again = EncodeConfigurationRecord(h.SubKind, h.InvokeId, fields);
            TServiceConfigurationFields back;
            if (!DecodeConfigurationRecord(again.data(), again.size(), back)) std::abort();
            // Ports travel as 16 bits: compare what survives one trip.
            const auto twice = EncodeConfigurationRecord(h.SubKind, h.InvokeId, back);
            if (twice != again) std::abort();
        }
    };
    const size_t cut = size ? data[0] % (size + 1) : 0;
    walk.Receive(data, cut);
    walk.Receive(data + cut, size - cut);
    return 0;
}
