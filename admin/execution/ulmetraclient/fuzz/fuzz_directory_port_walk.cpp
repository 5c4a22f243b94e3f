// Feeds arbitrary frames to the receive walk of the directory service's
// administration connection, as the TCP client hands them over after their
// length prefix: no crash, no read past the frame (AddressSanitizer), and no
// decoded text longer than the frame, whatever the records' lengths and
// counts claim.
#include "admin/execution/ulmetraclient/TLDAPClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A new client for every input: what an earlier input decoded says
    // nothing about this one.
    admin::TLDAPClient client;
    client.OnLDAPClientEvent = [&](int32_t) {
        const auto& p = client.ServerProperty->Value;
        if (p.Key.size() + p.SubKey.size() + p.Name.size() + p.Value.size() > size) std::abort();
        if (client.Version.VersionText.size() > size || client.SourceStatistics.SourceName.size() > size)
            std::abort();
        size_t lines = 0;
        for (const auto& line : client.DebugInformation.Lines) lines += line.size() + 4;
        if (lines > size) std::abort();
    };
    client.OnLDAPDebugEvent = [](admin::TLDAPClient*, const std::string&) {};
    client.ClientReceiveEvent(data, static_cast<uint32_t>(size));
    return 0;
}
