// Feeds arbitrary records to the data packet cursor of the client protocol
// server: the first byte is the packet count, the next the start position.
// No crash, no read past the record (AddressSanitizer), every packet lies
// inside the record, and a cursor with packets to give ends cleared.
#include "Server/Source/clients/TICDServer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static TICDServer* server = new TICDServer();
    // A copy of exactly the record's bytes, so a read beyond is caught.
    const std::string record(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t start = data[1] % (record.size() + 1);
    server->SetDataCursor(record, start == 0 ? 1 : start, data[0]);
    int32_t type = 0;
    std::string label, text;
    size_t bytes = 0;
    int packets = 0;
    while (!server->GetDataPacket(type, label, text)) {
        bytes += 12 + label.size() + text.size();
        if (bytes > record.size() || ++packets > data[0]) std::abort();
    }
    // A cursor that had packets to give ends cleared.
    if (data[0] > 0 && server->DataCursorPosition != 0) std::abort();
    server->ClearDataCursor();
    return 0;
}
