// Walks fuzzer-chosen bytes as a frame received by the client and as one
// received by the voice server. Checks that the walk never reads outside the
// bytes (AddressSanitizer), that the records it hands on fit inside the frame,
// and that a record written again reads and writes back the same.
#include "Server/Source/telephony/voice/VoiceRecords.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

void Walk(const uint8_t* data, size_t size, server::TVoiceDirection direction)
{
    size_t total = 0;
    server::WalkVoiceFrame(data, size, direction, [&](const server::TVoiceRecord& r) {
        const std::vector<uint8_t> again = server::EncodeVoiceRecord(r);
        Check(!again.empty());
        total += again.size();
        server::TVoiceRecord back;
        size_t backSize = 0;
        Check(server::ReadVoiceRecord(again.data(), again.size(), direction, back, backSize) == server::vrdRecord);
        Check(backSize == again.size());
        // Texts may lose their last byte on the first write (width - 1); from
        // then on a record writes back as it reads.
        Check(server::EncodeVoiceRecord(back) == again);
    });
    Check(total <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Walk(data, size, server::vdToClient);
    Walk(data, size, server::vdToServer);
    return 0;
}
