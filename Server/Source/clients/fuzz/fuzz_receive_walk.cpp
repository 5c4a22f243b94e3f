// Feeds arbitrary messages to the receive walk of the client protocol
// server, with the connection logged out, logged in or tidying up (first
// byte): no crash, no read past the message (AddressSanitizer), and memory
// bounded by the message, whatever its length fields claim. Every request
// the walk raises is checked to lie inside the message.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/TICDClientConn.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    server->OnRequestEvent = [&](uint16_t, TICDClientConn* c, const TRequestData& request, int32_t) {
        if (!request.Record.empty()) {
            const char* begin = request.Record.data();
            if (begin < message.data() || begin + request.Record.size() > message.data() + message.size()) std::abort();
        }
        if (request.MakeCall != nullptr && request.MakeCall->PD.size() > message.size()) std::abort();
        if (request.AddCallData != nullptr && request.AddCallData->DD.size() > message.size()) std::abort();
        server->ClearPendingRequest(c);
    };
    server->WalkMessage(&connection, message);
    server->WalkMessage(nullptr, message);
    return 0;
}
