// TICDSystemStartup: the agents' stored call forwards. Each forward of an
// agent that has a personal queue is put in force on that queue; one that
// cannot be stays in the configuration without effect on routing and is
// named in the initialisation report.
#include <string>

#include "Server/Source/configadmin/AgentForwardingLinks.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {
namespace {

// Puts the agents' stored forwards in force and reports those that are refused.
// ApplyAgentForwardings walks the agents, hands each forward to LinkAgentForwarding together with
// the agent's queue, and passes any result other than afrValid to ReportAgentForwardingError. That
// method turns the result into a report entry, using the two text helpers for the wording. The
// agents' PersonalQueue must be set beforehand, as CreateAgentQueues does, because agents without
// one are passed over.
std::string ForwardTypeText(const TICDAgentForwarding& forward)
{
    const std::string type = forward.Forward_Type.str();
    if (type == "DEF") return "Default";
    if (type == "CLI") return "CLI exact match";
    // An unknown type gives empty text, unlike the redirection text below, which falls back to the
    // raw code.
    return "";
}

// The condition a forward answers, in words; an unknown code as it stands.
std::string RedirectionTypeText(const TICDAgentForwarding& forward)
{
    const std::string code = forward.Forward_Redirection_Type.str();
    if (code == "FWDNL") return "Forward No Login";
    if (code == "FWDIM") return "Forward Immediate";
    if (code == "FWDNA") return "Forward No Answer";
    if (code == "FWDBY") return "Forward Busy";
    return code;
}

}  // namespace

void TICDSystemStartup::ReportAgentForwardingError(TICDMainServiceThread& thread, const TICDAgentForwarding& forward,
                                                   uint8_t result)
{
    // A forward may have no agent, which is itself one of the reportable cases, so the name is
    // then left empty.
    const std::string agent = forward.Agent != nullptr ? forward.Agent->Full_Name.str() : "";
    const std::string type = ForwardTypeText(forward);
    const std::string redirection = RedirectionTypeText(forward);
    switch (result) {
    // The entry names only the field that is still meaningful: here the forwarding type, since the
    // redirection code is the invalid one. The next case does the reverse.
    case afrBadRedirectionType:
        thread.AddReportEntry("ERR0052", "", "Invalid agent forwarding redirection type identifier.", "Agent", agent,
                              "Forwarding Type", type);
        return;
    case afrBadForwardType:
        thread.AddReportEntry("ERR0053", "", "Invalid agent forwarding type identifier.", "Agent", agent,
                              "Forwarding Redirection Type", redirection);
        return;
    case afrBadQueue:
        thread.AddReportEntry("ERR0050", "", "Invalid agent forwarding queue identifier.", "Agent", agent,
                              "Forwarding Type", type, "Forwarding Redirection Type", redirection);
        return;
    case afrBadAgent:
        thread.AddReportEntry("ERR0051", "", "Invalid agent forwarding agent identifier.", "Agent", agent,
                              "Forwarding Type", type, "Forwarding Redirection Type", redirection);
        return;
    // Reported as a warning, with a WRN code, where the other cases are errors.
    case afrNoDestination:
        thread.AddReportEntry("WRN0010", "", "No agent forwarding destination specified.", "Agent", agent,
                              "Forwarding Type", type, "Forwarding Redirection Type", redirection);
        return;
    // Any other result, afrValid included, adds nothing to the report.
    default:
        return;
    }
}

void TICDSystemStartup::ApplyAgentForwardings(TICDMainServiceThread& thread)
{
    thread.DebugStep = 133000;
    TICDStaticDetails& details = *thread.StaticDetails;
    if (!details.AgentList || !router_) return;
    // The context refers to the router, the step counter and the thread without owning them, so it
    // must not outlive this call.
    const TLinkRouteContext context{*router_, &thread.DebugStep,
                                    [&thread](std::initializer_list<std::string_view> f) { thread.TraceFields(f); }};
    TICDAgentList& agents = *details.AgentList;
    for (int i = 0; i < agents.Count(); ++i) {
        TICDAgentDetails* agent = agents.Items(i);
        // The cast gives null both for an agent with no personal queue and for a queue of another
        // class; either way the agent's forwards are skipped without a report.
        auto* queue = agent != nullptr ? dynamic_cast<TAgentQueue*>(agent->PersonalQueue) : nullptr;
        if (queue == nullptr) continue;
        for (TICDAgentForwarding* forward : agent->Forwardings) {
            if (forward == nullptr) continue;
            // One refused forward does not stop the rest: it is reported and the loop goes on to
            // the agent's next one.
            const uint8_t result = LinkAgentForwarding(context, *forward, *queue, false);
            if (result != afrValid) ReportAgentForwardingError(thread, *forward, result);
        }
    }
}

}  // namespace server
