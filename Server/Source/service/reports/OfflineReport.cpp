// The offline report: the work that waits in the server's internal queues.
// The routing engine's trigger queue, offline FIFO and pending CT requests
// are each read under the list's own lock (leaf locks: the walk forms lines
// and takes nothing else); the main service thread's runtime events, voice
// requests, journal count and gateway transactions come as it copied them
// under their locks. Each section has its own guard: a failure ends that
// section and the next one follows. The lines are sent after the walks.
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/RouterReports.h"

namespace server {
namespace {

std::string RuntimeEventSuffix(const TOfflineState::TRuntimeEvent& e)
{
    switch (e.Type) {
    case 0: return ", rteBroadcast - " + BroadcastEventTypeText(e.SubKind);
    case 1:
        if (!e.HasQueue) return ", rteOutOfHoursEvent";
        return ", rteOutOfHoursEvent - QT:" + std::to_string(e.QueueType) + ", QN:" + e.QueueRef +
               ", QD:" + e.QueueName;
    default: return ", " + RuntimeEventTypeText(e.Type);
    }
}

std::string RouterEventLine(int index, const TTimerEventQueueItem& e)
{
    return "      [" + std::to_string(index) + "] - " + common::FormatDateTime("dd/mm/yyyy", e.Expiry) + " - " +
           TimerEventTypeName(e.EventType);
}

const TOfflineState& Thread(const TOfflineState* state)
{
    if (state == nullptr) throw std::runtime_error("The main service thread's lists are not there");
    return *state;
}

TICDEnvironment& Engine(TICDEnvironment* router)
{
    if (router == nullptr) throw std::runtime_error("The router is not there");
    return *router;
}

void AddGatewayEntries(TReportLines& lines, const std::vector<TOfflineState::TGatewayEntry>& entries)
{
    for (const auto& g : entries) {
        lines.push_back("   TransactionGUID: " + g.Guid);
        lines.push_back("   TransactionStatus: " + std::to_string(g.TransactionStatus));
        lines.push_back("   OutcomeStatus: " + std::to_string(g.OutcomeStatus));
        lines.push_back("   InvokeID: " + std::to_string(g.Invoke));
    }
}

template <class TBuild>
void Section(TBuild build)
{
    try {
        build();
    } catch (const std::exception&) {
        // The section ends here; its closing lines are missing.
    }
}

}  // namespace

void BuildOfflineReport(const TOfflineState* State, TICDEnvironment* Router, TReportLines& Lines)
{
    Lines.insert(Lines.end(), {" ", "Offline (Runtime) Information ..................", " "});
    Section([&] {
        Lines.insert(Lines.end(), {"  Realtime Timer Information", "  {"});
        const TOfflineState& s = Thread(State);
        Lines.push_back("    Realtime Queued Events: " + std::to_string(s.RuntimeEvents.size()));
        for (const auto& e : s.RuntimeEvents) Lines.push_back("  TDS:" + FormatTimeStamp(e.Due) + RuntimeEventSuffix(e));
        Lines.insert(Lines.end(), {"  }", " "});
    });
    Section([&] {
        Lines.insert(Lines.end(), {"  Router Offline Information", "  {"});
        TICDEnvironment& router = Engine(Router);
        // Each list's lines are formed under its lock; the count heading
        // them is the number walked, so the two always agree.
        const auto queue = [&](const char* title, auto walk) {
            TReportLines events;
            int index = 0;
            walk([&](const TTimerEventQueueItem& e) { events.push_back(RouterEventLine(index++, e)); });
            Lines.push_back(std::string(title) + std::to_string(index));
            Lines.push_back("    {");
            if (index == 0) Lines.push_back("      None.");
            Lines.insert(Lines.end(), events.begin(), events.end());
            Lines.push_back("    }");
        };
        queue("    Trigger Queue: ", [&](auto visit) { router.TimerEvents().ForEachEvent(visit); });
        queue("    Offline Queue: ", [&](auto visit) { router.OfflineEvents().ForEachEvent(visit); });
        Lines.insert(Lines.end(), {"  }", " "});
    });
    Section([&] {
        Lines.insert(Lines.end(), {"  Database Offline Information", "  {"});
        Lines.push_back("    Offline Queue: " + std::to_string(Thread(State).JournalTransactions));
        // Only when the replay had to leave transactions (kept in "Updates").
        if (Thread(State).DeadLetters > 0)
            Lines.push_back("    Dead-Letter Transactions: " + std::to_string(Thread(State).DeadLetters));
        Lines.insert(Lines.end(), {"  }", " "});
    });
    Section([&] {
        Lines.insert(Lines.end(), {"  Voice Server Request Information", "  {"});
        const TOfflineState& s = Thread(State);
        Lines.push_back("    Voice Events: " + std::to_string(s.VoiceRequests.size()));
        for (const auto& v : s.VoiceRequests) {
            Lines.push_back("    " + VoiceEventTypeText(v.Type));
            Lines.push_back("     Invoke: " + std::to_string(v.Invoke));
        }
        Lines.insert(Lines.end(), {"  }", " "});
    });
    Section([&] {
        Lines.insert(Lines.end(), {"CT Request Information", "{"});
        TReportLines requests;
        int count = 0;
        Engine(Router).CTRequests().ForEachRequest([&](const TICDCTEventItem& r) {
            ++count;
            // Kinds outside the first eleven are counted but not listed.
            const std::string kind = CTRequestKindText(r.Kind);
            if (!kind.empty()) requests.push_back("   " + kind + ", InvokeID: " + std::to_string(r.InvokeID));
        });
        Lines.push_back("  CT Events: " + std::to_string(count));
        Lines.insert(Lines.end(), requests.begin(), requests.end());
        Lines.insert(Lines.end(), {"}", " "});
    });
    Section([&] {
        Lines.insert(Lines.end(), {"Gateway Transactions Information", "{"});
        const TOfflineState& s = Thread(State);
        Lines.push_back("  GT Items: " + std::to_string(s.GatewayItems.size()));
        AddGatewayEntries(Lines, s.GatewayItems);
        Lines.push_back("  InvokeList: " + std::to_string(s.GatewayInvokes.size()));
        AddGatewayEntries(Lines, s.GatewayInvokes);
        Lines.insert(Lines.end(), {"}", " "});
    });
}

void TMainServiceObject::OfflineReport(TServiceEventItem& Event)
{
    TReportGateLock gate;
    IMainServiceThread* server = EnterReport(Event, gate);
    if (server == nullptr) return;
    PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    TOfflineState state;
    const bool read = server->ReadOfflineState(state);
    SendBuiltLines(Event, [&](TReportLines& lines) { BuildOfflineReport(read ? &state : nullptr, server->Router(), lines); });
}

}  // namespace server
