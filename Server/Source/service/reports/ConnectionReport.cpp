// The connection report: the realtime broadcast lists' sizes, every client
// connection with its address, type, logon state and session, and the
// connections waiting for their deferred destroy. The client list is walked
// under its own lock, each connection read under its lock inside it.
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/RouterReports.h"
#include "common/TConnectionNode.h"

namespace server {
namespace {

void AddConnection(TReportLines& lines, int index, TICDClientConn& c, const TCommsStatusText& commsStatusText)
{
    TLockHold<TICDClientConn> hold(c);
    const std::string types = ", CT:" + c.ClientTypeText() + ", LT:" + c.LoginStateText();
    if (c.Connected) {
        lines.push_back("[" + std::to_string(index) + "] - IP:" + c.IPAddress.str() + ":" + std::to_string(c.Port) + types);
        lines.push_back("> " + commsStatusText(&c));
    } else {
        lines.push_back("[" + std::to_string(index) + "] - NONIP" + types);
    }
    if (!c.ModuleName.empty()) lines.push_back("> Module:" + c.ModuleName + ", Version:" + c.ModuleVersion);
    if (c.LoginState != clfLoggedOut) {
        const std::string session = "SID: " + c.SessionID + ", Ext:" + c.Extension.str();
        if (const TICDAgentDetails* a = c.Agent) {
            lines.push_back("> AUR: " + a->Agent_Unique_Ref.str() + ", LN: " + a->Login_Name.str() +
                            ", FN:" + a->Full_Name.str() + ", " + session);
        } else {
            lines.push_back("> " + session);
        }
    }
}

}  // namespace

void BuildConnectionReport(const TBroadcastCounts& Broadcasts, TICDClientConnList& Clients, TReportLines& Lines,
                           const TCommsStatusText& CommsStatusText)
{
    Lines.insert(Lines.end(), {"Connection Broadcast Information -", "{"});
    Lines.push_back("  Status Broadcast: " + std::to_string(Broadcasts.Status));
    Lines.push_back("  Agent Broadcast: " + std::to_string(Broadcasts.Agent));
    Lines.push_back("  Wallboard Broadcast: " + std::to_string(Broadcasts.Wallboard));
    Lines.push_back("  Full Statistics Broadcast: " + std::to_string(Broadcasts.FullStatistics));
    Lines.insert(Lines.end(), {"}", " "});
    TLockHold<TICDClientConnList> hold(Clients);
    Lines.push_back("Connection List (" + std::to_string(Clients.Count()) + ") ..................");
    Lines.push_back(" ");
    for (int i = 0; i < Clients.Count(); ++i) {
        const size_t mark = Lines.size();
        try {
            AddConnection(Lines, i, *const_cast<TICDClientConn*>(&Entry(Clients.Items(i))), CommsStatusText);
        } catch (const std::exception&) {
            Lines.resize(mark);
            Lines.push_back("[" + std::to_string(i) + "] - EXCEPTION");
        }
    }
    Lines.push_back(" ");
    Lines.push_back("Disabled Connection List (" + std::to_string(Clients.PendingCount()) + ") ..................");
    for (const common::TDLLNode* n = Clients.FirstPending(); n != nullptr; n = n->Next()) {
        auto& c = const_cast<TICDClientConn&>(static_cast<const TICDClientConn&>(*n));
        const uint32_t uses = c.UseCount();  // takes the connection's lock itself
        TLockHold<TICDClientConn> connection(c);
        // The socket layer released the connection once its node is gone.
        Lines.push_back("> IP:" + c.IPAddress.str() + ":" + std::to_string(c.Port) + ", SEM:" + std::to_string(uses) +
                        ", OD:" + (c.Node == nullptr ? "Y" : "N") + ", CT:" + c.ClientTypeText() +
                        ", LT:" + c.LoginStateText());
    }
}

void TMainServiceObject::ConnectionReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    IMainServiceThread* server = EnterReport(Event, gate);
    if (server == nullptr) return;
    PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    // A failure outside one connection's lines ends the text where it
    // happened; the lines formed so far are sent.
    SendBuiltLines(Event, [&](TReportLines& lines) {
        // The socket server's own report goes to its debug output, not into
        // these lines.
        server->ClientServerOutput();
        // A connection that has said nothing yet has no client object until
        // it is asked for; the report lists it like any other.
        server->MakeIdleClients();
        TICDRealtimeDetails* realtime = server->RealtimeDetails();
        if (realtime == nullptr || !realtime->ClientConnections) throw std::runtime_error("No client list");
        TBroadcastCounts counts;
        server->ReadBroadcastCounts(counts);
        BuildConnectionReport(counts, *realtime->ClientConnections, lines,
                              [server](TICDClientConn* connection) { return server->CommsStatusText(connection); });
    });
}

}  // namespace server
