// Feeds arbitrary messages to the receive walk of the client protocol
// server, with the connection logged out, logged in or tidying up (first
// byte): no crash, no read past the message (AddressSanitizer), and memory
// bounded by the message, whatever its length fields claim. Every request
// the walk raises is checked to lie inside the message, and the completion
// code texts and data packets read from it stay inside it too.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/TICDClientConn.h"
#include "common/protocol/ClientRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static TICDServer* server = [] {
        auto* s = new TICDServer();
        return s;
    }();
    const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);
    TICDClientConn connection(nullptr);
    connection.LoginState = static_cast<TICDClientLoginState>(data[0] % 3);
    connection.ClientType = static_cast<uint16_t>((data[0] >> 2) % 6);
    server->OnRequestEvent = [&](uint16_t type, TICDClientConn* c, const TRequestData& request, int32_t) {
        if (!request.Record.empty()) {
            const char* begin = request.Record.data();
            if (begin < message.data() || begin + request.Record.size() > message.data() + message.size()) std::abort();
        }
        if (request.MakeCall != nullptr && request.MakeCall->PD.size() > message.size()) std::abort();
        if (request.AddCallData != nullptr && request.AddCallData->DD.size() > message.size()) std::abort();
        // The completion code texts and the data packets as their handlers
        // read them: never past the record.
        std::string text;
        while (server->NextAssignedCompletionCodes(text) == 0)
            if (text.size() > message.size()) std::abort();
        if ((type == 94 || type == 100 || type == 124 || type == 125) && request.Record.size() >= 72) {
            server->SetDataCursor(request.Record, 72, static_cast<int32_t>(common::GetUInt32(request.Record, 64)));
            int32_t kind = 0;
            std::string label;
            std::string data;
            for (int read = 0; read < 100000 && !server->GetDataPacket(kind, label, data); ++read)
                if (label.size() + data.size() > message.size()) std::abort();
            server->ClearDataCursor();
        }
        server->ClearPendingRequest(c);
    };
    server->WalkMessage(&connection, message);
    server->WalkMessage(nullptr, message);
    return 0;
}
