// Feeds arbitrary blocks to the service-port client's receive walk, as the
// TCP client hands them over after its length prefix: no crash, no read past
// the block (AddressSanitizer), and no event whose texts are longer than the
// block that carried them, whatever the records' length fields claim.
#include "admin/execution/serverclient/TServiceClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A new client for every input: what an earlier input decoded says
    // nothing about this one.
    admin::TServiceClient client;
    client.OnServiceClientEvent = [&](int32_t) {
        if (client.EventDataStr.size() > size) std::abort();
        for (const auto& queue : client.QueueList.Items())
            if (queue.QueueName.size() > size) std::abort();
    };
    client.OnDebugEvent = [](const std::string&) {};
    client.ClientReceiveEvent(data, static_cast<uint32_t>(size));
    return 0;
}
