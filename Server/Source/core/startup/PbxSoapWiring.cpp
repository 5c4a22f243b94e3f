/*
 * Puts the PBX SOAP client behind the start-up's start step and the main service's hooks. One
 * shared holder, empty until StartPbxSoap runs, links them: the start step fills it, the property
 * hook reads it atomically and the stop hook stops what it holds. The start also gives the
 * sessions their look-up of lines by number.
 */
#include "Server/Source/core/startup/PbxSoapWiring.h"

#include <atomic>
#include <memory>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/core/startup/TClientSessionsWiring.h"
#include "Server/Source/core/startup/TICDSystemStartup.h"
#include "Server/Source/pbxsoap/TZelkHooks.h"
#include "Server/Source/sessions/TClientSessions.h"

namespace server {

namespace {

TDeviceLine LineOf(const soap::TDeviceLinesProps& p)
{
    // The list is positional, so its order must follow TDeviceLine.
    return {p.DeviceName,        p.DeviceDescription,  p.Extension,
            p.LineIndex,         p.RoutePartitionKey,  p.RoutePartitionName,
            p.CallingSearchSpaceKey, p.CallingSearchSpaceName};
}

}  // namespace

void InstallPbxSoap(TICDSystemStartup& startup, TMainServiceHooks& hooks)
{
    auto holder = std::make_shared<std::shared_ptr<TZelkHooks>>();
    // Started by the system initialisation, once the configuration is loaded.
    startup.StartPbxSoap = [&startup, holder](TICDMainServiceThread& thread) {
        // Stored atomically: the client protocol's read thread reads it (below).
        if (!*holder) std::atomic_store(holder.get(), std::make_shared<TZelkHooks>(thread));
        // The look-up below keeps its own reference, so the object lives as long as the sessions
        // hold that seam.
        std::shared_ptr<TZelkHooks> hooksObject = *holder;
        hooksObject->StartZelk();
        if (TClientSessionsWiring* sessions = startup.SessionsWiring()) {
            // The deferred logon asks for the primary lines only.
            sessions->Sessions().Seams.GetLinesByDN = [hooksObject](const std::string& number) {
                std::vector<TDeviceLine> lines;
                for (const soap::TDeviceLinesProps& p : hooksObject->GetMacAddressByDN(number, true))
                    lines.push_back(LineOf(p));
                return lines;
            };
        }
    };
    // A property that arrives before the first start finds the holder empty and is dropped here.
    hooks.SetZelkConnectionProperty = [holder](const std::string& name, const std::string& data) {
        if (const std::shared_ptr<TZelkHooks> zelk = std::atomic_load(holder.get()))
            zelk->SetZelkConnectionProperty(name, data);
    };
    hooks.StopZelk = [holder](TICDMainServiceThread&) {
        if (*holder) (*holder)->StopZelk();
    };
}

}  // namespace server
