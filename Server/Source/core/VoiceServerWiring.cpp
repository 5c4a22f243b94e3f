/*
 * Joins the voice server handling to the main service thread in both directions. The environment
 * built first gives the handling callbacks into the thread for settings, trace, status and the
 * stop flag; the hooks set afterwards let the thread drive the handling. The callbacks hold a
 * reference to the thread and the hooks a plain pointer to the handling, so neither side keeps the
 * other alive.
 */
#include "Server/Source/core/VoiceServerWiring.h"

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace server {

std::unique_ptr<TVoiceServerHandlers> CreateVoiceServerHandlers(TICDMainServiceThread& thread,
                                                                common::IMessageLoop* applicationLoop,
                                                                voicerouter::IVoiceRouter* router)
{
    TVoiceServerEnvironment env;
    env.VoiceState = &thread.VoiceState;
    env.ApplicationLoop = applicationLoop;
    // Runs anew on each call, so a changed configuration shows at the next read. Without static
    // details the defaults go back; without configuration details only the thresholds are filled.
    env.Settings = [&thread] {
        TVoiceServerSettings s;
        const TICDStaticDetails* details = thread.StaticDetails.get();
        if (!details) return s;
        if (const TICDCfgDetails* cfg = details->CfgDetails.get()) {
            // "???" is what the registry load gives a missing name: no server.
            s.VoiceServerName = cfg->VoiceServerName == "???" ? std::string() : cfg->VoiceServerName;
            s.VoiceServerPortNo = cfg->VoiceServerPortNo;
            s.GatewayVoiceEnable = cfg->GatewayVoiceEnable;
            s.LoggingFileName = cfg->LoggingFileName;
        }
        s.IQP_Threshold = details->IQP_Threshold;
        s.IQP_Threshold_Message_ID = details->IQP_Threshold_Message_ID.str();
        s.EAT_Min_Threshold = details->EAT_Min_Threshold;
        s.EAT_Min_Threshold_Message_ID = details->EAT_Min_Threshold_Message_ID.str();
        s.EAT_Max_Threshold = details->EAT_Max_Threshold;
        s.EAT_Max_Threshold_Message_ID = details->EAT_Max_Threshold_Message_ID.str();
        return s;
    };
    env.Trace = [&thread](const std::string& line) { thread.TraceMain(line); };
    env.BroadcastServiceStatus = [&thread](const std::string& service, int32_t status) {
        // The hook is looked up at call time, so one set after this function returns is still
        // used.
        if (thread.Hooks.BroadcastServiceStatus) thread.Hooks.BroadcastServiceStatus(service, status);
    };
    env.ServerStopping = [&thread] { return thread.Terminated(); };

    auto handlers = std::make_unique<TVoiceServerHandlers>(std::move(env), router);
    // The hooks capture the plain pointer, which stays valid when the caller moves the returned
    // unique_ptr, but not once the handling is destroyed.
    TVoiceServerHandlers* h = handlers.get();
    TMainServiceHooks& hooks = thread.Hooks;
    hooks.InitialiseVoiceErrorLog = [h](TICDMainServiceThread& t) {
        const TICDCfgDetails* cfg = t.StaticDetails ? t.StaticDetails->CfgDetails.get() : nullptr;
        // Without a configuration the log is opened with an empty name.
        h->ErrorLog().Open(cfg ? cfg->LoggingFileName : std::string());
    };
    hooks.StartVoiceServerClient = [h](TICDMainServiceThread&) { h->VoiceServerStart(); };
    hooks.ShutdownVoiceServerClient = [h](TICDMainServiceThread&) { h->VoiceServerStop(); };
    hooks.ReleaseVoiceServerClient = [h](TICDMainServiceThread&) { h->ReleaseVoiceServerClient(); };
    hooks.CloseVoiceErrorLog = [h](TICDMainServiceThread&) { h->ErrorLog().Close(); };
    hooks.RestartVoiceServerClient = [h](bool notStartedToo) { h->RestartVoiceServerClient(notStartedToo); };
    return handlers;
}

}  // namespace server
