// Feeds arbitrary messages to the receive walk with a configuration behind
// the server, so that configuration fetches (record 60) and the community
// and permission records run their routines: the first byte chooses the
// login state and the client's group, the second whether the message is
// made to start as record 60 with a small known kind. No crash, no read
// past the message, the fetch mark never left set, and every request handed
// on lies inside the message.
#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/tests/PermissionModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace server;

namespace {

testsupport::TPermissionModel& Model()
{
    static testsupport::TPermissionModel* model = [] {
        auto* m = new testsupport::TPermissionModel();
        for (const char* ref : {"AGT000001", "AGT000002", "AGT000003"}) {
            auto a = std::make_unique<TICDAgentDetails>();
            a->Agent_Unique_Ref = ref;
            m->Config.AgentList->AddAgent(std::move(a));
        }
        for (const char* ref : {"QUE000001", "QUE000002"}) {
            auto q = std::make_unique<TICDQueueDetails>();
            q->Queue_Unique_Ref = ref;
            m->Config.QueueList->AddQueue(std::move(q));
        }
        return m;
    }();
    return *model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    static TICDServer* server = [] {
        auto* s = new TICDServer();
        s->Configuration = &Model().Config;
        return s;
    }();
    std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
    if ((data[1] & 1) != 0 && bytes.size() >= 12) {
        bytes[0] = 60;
        bytes[1] = 0;
        bytes[2] = 0;
        bytes[3] = 0;
        bytes[8] = static_cast<char>(data[1] >> 1);  // kinds 0 to 127
        bytes[9] = bytes[10] = bytes[11] = 0;
    }
    const std::string_view message(bytes);
    static const char* const groups[] = {"PGFULL001", "PGU000002", "PGNOCOM01", ""};
    TICDAgentDetails agent;
    agent.Permission_Unique = groups[(data[0] >> 2) % 4];
    TICDClientConn connection(nullptr);
    connection.LoginState = static_cast<TICDClientLoginState>(data[0] % 3);
    connection.Agent = &agent;
    server->OnRequestEvent = [&](uint16_t, TICDClientConn* c, const TRequestData& request, int32_t) {
        if (!request.Record.empty()) {
            const char* begin = request.Record.data();
            if (begin < message.data() || begin + request.Record.size() > message.data() + message.size()) std::abort();
        }
        server->ClearPendingRequest(c);
    };
    server->WalkMessage(&connection, message);
    if (connection.PendingRequestKind == 44) std::abort();
    return 0;
}
