// Walks arbitrary bytes as a frame of the calendar server protocol, in both
// directions, and re-encodes every record read.
#include "Server/Source/calendar/VexaRecords.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace server::calendar;
    for (TVexaDirection d : {vdToClient, vdToServer})
        WalkVexaFrame(data, size, d, [](const TVexaRecord& r) { (void)EncodeVexaRecord(r); });
    return 0;
}
