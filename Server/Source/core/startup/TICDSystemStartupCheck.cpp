// The start-up's last step: every hook of the main service thread and every
// seam of the router, its CT link, call tracker, request recovery and
// router notifications, the client sessions, the client requests and the
// configuration administration is bound, or marked optional where it is declared,
// or listed below as a known gap.
#include <cstdio>

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/clients/TRequestDispatcher.h"
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TClientSessionsWiring.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/requests/TClientRequests.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/sessions/TClientSessions.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "Server/Source/telephony/ctlink/TICDCTLink.h"
#include "Server/Source/telephony/ctlink/TICDCTRecovery.h"

namespace server {

const std::vector<std::pair<std::string, std::string>>& TICDSystemStartup::KnownSeamGaps()
{
    static const std::vector<std::pair<std::string, std::string>> gaps = {};
    return gaps;
}

std::vector<std::string> TICDSystemStartup::UnboundSeams(const TMainServiceHooks& hooks) const
{
    std::vector<std::string> unbound;
    const auto isGap = [](const std::string& name) {
        for (const auto& gap : KnownSeamGaps())
            if (gap.first == name) return true;
        return false;
    };
    const auto check = [&](const std::string& owner, const TSeamMembers& members) {
        for (const TSeamMember& m : members) {
            const std::string name = owner + "." + m.Name;
            if (!m.Bound && m.Optional == nullptr && !isGap(name)) unbound.push_back(name);
        }
    };
    const auto present = [&](const std::string& owner, const void* object) {
        if (object == nullptr) unbound.push_back(owner);
        return object != nullptr;
    };
    check("TMainServiceHooks", hooks.Members());
    check("TSystemStartupOptions", options_.Members());
    if (present("TICDEnvironment", router_.get())) {
        check("TRoutingSeams", router_->Seams.Members());
        check("TICDEnvironment", {
                                     {"QueueWaitStatistics", static_cast<bool>(router_->QueueWaitStatistics), nullptr},
                                     {"CountQueueVoicePort", static_cast<bool>(router_->CountQueueVoicePort), nullptr},
                                     {"StoreQueueServiceStatus", static_cast<bool>(router_->StoreQueueServiceStatus),
                                      nullptr},
                                 });
    }
    if (present("TICDCTLink", ctLink_.get())) check("TICDCTLink", ctLink_->SeamMembers());
    if (present("TICDCTCallTracker", tracker_.get())) check("TICDCTCallTracker", tracker_->SeamMembers());
    if (present("TICDCTRecovery", recovery_.get())) check("TICDCTRecovery", recovery_->SeamMembers());
    const TSeamMembers sends = RouterNotificationSends ? RouterNotificationSends() : TSeamMembers{};
    if (sends.empty())
        unbound.push_back("TRouterNotifications");
    else
        check("TRouterNotifications.Sends", sends);
    if (present("TClientSessions", sessions_.get())) {
        check("TClientSessions.Seams", sessions_->Sessions().Seams.Members());
        check("TClientSessions", sessions_->Sessions().HookMembers());
        // A request number the dispatcher would take and serve with nothing.
        for (uint16_t request : sessions_->Dispatcher().UnboundRequests())
            unbound.push_back("TRequestDispatcher.Request(" + std::to_string(request) + ")");
    }
    if (TClientRequests* requests = ClientRequests(); present("TClientRequests", requests))
        check("TClientRequests", {
                                     {"ClientLogonEvent", static_cast<bool>(requests->ClientLogonEvent), nullptr},
                                     {"ClientLogoutEvent", static_cast<bool>(requests->ClientLogoutEvent), nullptr},
                                     {"SendRealtimeAgentQueueStats",
                                      static_cast<bool>(requests->SendRealtimeAgentQueueStats), nullptr},
                                     {"LoggingDatabaseSize", static_cast<bool>(requests->LoggingDatabaseSize), nullptr},
                                 });
    if (TConfigAdministration* admin = ConfigAdministration(); present("TConfigAdministration", admin))
        check("TConfigAdminSeams", admin->Seams.Members());
    if (server_ && !server_->SettingsFilled()) unbound.push_back("TICDServer.Settings");
    if (!ShutdownDBObjects) unbound.push_back("TICDSystemStartup.ShutdownDBObjects");
    return unbound;
}

void TICDSystemStartup::CheckSeams(TICDMainServiceThread& thread)
{
    for (const auto& gap : KnownSeamGaps())
        thread.TraceFields({"StartupCheck", "KnownGap", gap.first, gap.second});
    // A start-up that has stopped already (a database it could not reach, a
    // CT link that failed, a stop request) reported its cause where it
    // stopped; the steps it skipped left their seams unbound, and naming
    // those would bury that cause under lines that say nothing about it.
    if (thread.Terminated()) {
        thread.TraceFields({"StartupCheck", "Skipped", "Start-up stopped"});
        return;
    }
    const std::vector<std::string> unbound = UnboundSeams(thread.Hooks);
    if (unbound.empty()) {
        thread.TraceFields({"StartupCheck", "Success"});
        return;
    }
    for (const std::string& name : unbound) {
        const std::string line = "Start-up stopped: " + name + " is not bound";
        thread.TraceFields({"StartupCheck", "Unbound", name});
        WriteRunErrorLog("1099", "0", line, "");
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
    // The server stops as on a stop request: its shutdown steps release
    // what the start-up made, in order.
    thread.Terminate();
}

}  // namespace server
