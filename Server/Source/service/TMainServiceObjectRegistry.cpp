// The service port's registry requests: single values under the product's
// key, and the configuration read and write with the online changes.
#include "Server/Source/core/RegistryConfiguration.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/service/ServiceLog.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "common/platform/RegistryValues.h"

namespace server {

// Serves the registry requests that arrive through the service port. ProcessRegistryEvent picks
// the handler by sub-kind: single values go through ProcessRegistryRead and ProcessRegistryWrite,
// which share DecodeRegistryRequest and touch the registry directly, while whole configuration
// records pass through configuration_. A configuration write replaces those fields under
// configLock_, hands them to the running server with CommitOnlineRegistryChanges and then saves
// them to the registry. Exceptions that reach the dispatcher are logged with the step number and
// get no failure reply.
void TMainServiceObject::ProcessRegistryEvent(TServiceEventItem& Event)
{
    // Marks the progress for the log line in the catch below. A throw while encoding the record
    // logs "DC = 1004"; one from a single-value request logs 1000, as those branches leave the
    // step alone.
    int32_t step = 1000;
    try {
        switch (Event.SubKind) {
        case common::rskRead: ProcessRegistryRead(Event); break;
        case common::rskWrite: ProcessRegistryWrite(Event); break;
        case common::rskConfigurationRead: {
            step = 1001;
            // The confirmation goes out before the registry is read, so the client gets it first
            // and the record second.
            PostTransactionConfirmation(Event.Connection, Event.InvokeId);
            step = 1002;
            common::TServiceConfigurationFields fields;
            {
                std::scoped_lock lock(configLock_);
                configuration_.ReadRegistryConfiguration();
                // Works on a copy from here on: blanking the password leaves configuration_
                // intact, and encoding and sending run after the lock is released.
                fields = configuration_;
            }
            step = 1003;
            // The password is a secret: it never leaves the server.
            fields.CTUserPassword.clear();
            step = 1004;
            const auto reply = common::EncodeConfigurationRecord(common::rskConfigurationRead, Event.InvokeId, fields);
            step = 1005;
            SendRecord(Event.Connection, reply);
            break;
        }
        case common::rskConfigurationWrite: {
            step = 2001;
            bool whole = false;
            std::string refusal;
            {
                std::scoped_lock lock(configLock_);
                // Decodes over a copy of the current fields, so a record that is cut short or
                // refused leaves configuration_ as it was.
                common::TServiceConfigurationFields fields = configuration_;
                whole = common::DecodeConfigurationRecord(Event.Data.data(), Event.Data.size(), fields);
                // The runtime log empties the files it writes: a record
                // naming one it would destroy changes nothing.
                if (whole) refusal = RuntimeLogNameRefusal(fields.LoggingFileName);
                // Assigns the field part only; whatever else configuration_ holds stays.
                if (whole && refusal.empty()) static_cast<common::TServiceConfigurationFields&>(configuration_) = fields;
                if (!refusal.empty())
                    refusal = "\"Logging File Name\" \"" + fields.LoggingFileName + "\": " + refusal;
            }
            // An incomplete record is logged as "DC = 2001" and gets no reply.
            if (!whole) {
                WriteServiceLog("ProcessRegistryEvent: DC = " + std::to_string(step));
                return;
            }
            // Reported after the lock's scope has ended, so the OnSecurityLine handler and the
            // reply run without configLock_.
            if (!refusal.empty()) {
                SecurityLine("obrantis: service port: refused a configuration record from " +
                             (Event.Connection ? Event.Connection->ConnAddress + ":" +
                                                     std::to_string(Event.Connection->ConnPort)
                                               : std::string("the service")) +
                             ": " + refusal);
                PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcRegistryWriteFailed);
                return;
            }
            step = 2002;
            // Must stand outside the lock, which is never held while calling the main service
            // thread, and before the registry write, because the commit may add a trailing
            // separator to the installation path. It catches its own exceptions, so the registry
            // write still follows.
            CommitOnlineRegistryChanges();
            configuration_.WriteRegistryConfiguration();
            step = 2003;
            PostTransactionConfirmation(Event.Connection, Event.InvokeId);
            break;
        }
        default: PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcInvalidSubType); break;
        }
    } catch (...) {
        WriteServiceLog("ProcessRegistryEvent: DC = " + std::to_string(step));
    }
}

// On false the request is fully dealt with, by a log line or by a failure reply, so the caller
// must return without answering again. Routine only names the caller in the log.
bool TMainServiceObject::DecodeRegistryRequest(TServiceEventItem& Event, common::TRegistryRequest& Request,
                                               const char* Routine)
{
    switch (common::DecodeRegistryRequest(Event.Data.data(), Event.Data.size(), Request)) {
    case common::TRegistryDecodeResult::TooShort:
        // Not answered: the request is malformed.
        WriteServiceLog(std::string("Exception: ") + Routine + ": record too short");
        return false;
    case common::TRegistryDecodeResult::BadValueKind:
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcInvalidValueType);
        return false;
    case common::TRegistryDecodeResult::Ok: break;
    }
    return true;
}

void TMainServiceObject::ProcessRegistryRead(TServiceEventItem& Event)
{
    common::TRegistryRequest request;
    if (!DecodeRegistryRequest(Event, request, "ProcessRegistryRead")) return;
    // Tested before the registry is touched. A foreign key gets the same code as a value that
    // can't be read, so the reply doesn't tell the two apart.
    if (!IsProductRegistryKey(request.Key)) {
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcNotAvailable);
        return;
    }
    common::TRegistryValue value;
    // The requested kind selects both the registry call and the one member it fills, and it goes
    // back in the reply.
    value.Kind = request.Value.Kind;
    bool opened = false;
    switch (value.Kind) {
    case common::rvkText: opened = common::GetRegistryString(request.Key, request.ValueName, value.Text); break;
    case common::rvkInteger: opened = common::GetRegistryInteger(request.Key, request.ValueName, value.Integer); break;
    default:
        WriteServiceLog("EvtStr: = ");
        opened = common::GetRegistryBoolean(request.Key, request.ValueName, value.YesNo);
        break;
    }
    if (!opened) {
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcNotAvailable);
        return;
    }
    // Clears all three members because the requested kind, not the name, decided which one was
    // filled.
    if (IsSecretValueName(request.ValueName)) {
        // Secrets read as missing.
        value.Text.clear();
        value.Integer = 0;
        value.YesNo = false;
    }
    PostTransactionConfirmation2(Event.Connection, Event.InvokeId, value);
}

// Runs the request through a chain of tests in which only the last branch writes. Each refusal
// leaves `written` false, so a single reply at the end covers refusals and failed registry calls
// alike. Neither configuration_ nor the running server is changed here.
void TMainServiceObject::ProcessRegistryWrite(TServiceEventItem& Event)
{
    common::TRegistryRequest request;
    if (!DecodeRegistryRequest(Event, request, "ProcessRegistryWrite")) return;
    bool written = false;
    const std::string peer = Event.Connection
                                 ? Event.Connection->ConnAddress + ":" + std::to_string(Event.Connection->ConnPort)
                                 : std::string("the service");
    // Filled inside the second condition below. An empty text means the log name is acceptable,
    // and the chain moves on to the key test.
    std::string refusal;
    if (request.Value.Kind == common::rvkText && IsDriverPathValue(request.ValueName, request.Value.Text)) {
        // The database layer hands "Driver" to the ODBC manager, which loads
        // a path as a library: only a driver's registered name is taken.
        SecurityLine("obrantis: service port: refused a \"Driver\" that is a path from " + peer);
    } else if (request.Value.Kind == common::rvkText && IsRuntimeLogNameValue(request.Key, request.ValueName) &&
               !(refusal = RuntimeLogNameRefusal(request.Value.Text)).empty()) {
        // The runtime log empties the files it writes: no name may make it
        // destroy one.
        SecurityLine("obrantis: service port: refused \"Logging File Name\" \"" + request.Value.Text + "\" from " +
                     peer + ": " + refusal);
    } else if (IsProductRegistryKey(request.Key)) {
        switch (request.Value.Kind) {
        case common::rvkText:
            written = common::SetRegistryString(request.Key, request.ValueName, request.Value.Text);
            break;
        case common::rvkInteger:
            written = common::SetRegistryInteger(request.Key, request.ValueName, request.Value.Integer);
            break;
        default: written = common::SetRegistryBoolean(request.Key, request.ValueName, request.Value.YesNo); break;
        }
    }
    if (written)
        PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    else
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcRegistryWriteFailed);
}

// Carries configuration_ into the settings of a starting or running server, and restarts or
// notifies only the parts whose values differ. Runs on the service event thread, which owns
// mainThread_. A throw ends the copying where it happened, and settings copied before it stay.
void TMainServiceObject::CommitOnlineRegistryChanges()
{
    try {
        auto& c = configuration_;
        // The service log is used without a main service thread too, so it is dealt with before
        // the test for a running server.
        if (c.ServiceLoggingFileName != ServiceLogName()) {
            CloseServiceLog();
            OpenServiceLog();
        }
        IMainServiceThread* server = mainThread_.get();
        // Read once, so both comparisons below see the same status even if another thread changes
        // it in between.
        const uint8_t state = serverStatus_;
        if (!server || (state != ssStarting && state != ssRunning)) return;
        TICDCfgDetails* s = server->CfgDetails();
        if (!s) return;
        WriteServiceLog("RuntimeLoggingFileName: 2");

        // Collects whether at least one of the switches below differs, so the runtime log is told
        // once, not per switch.
        bool changed = false;
        auto copy = [&changed](auto& target, auto value) {
            if (target != value) {
                target = value;
                changed = true;
            }
        };
        copy(s->MainProcess, c.MainProcess);
        copy(s->RouterProcess, c.RouterProcess);
        copy(s->DatabaseProcess, c.DatabaseProcess);
        copy(s->CommunicationsProcess, c.CommunicationsProcess);
        copy(s->CTIFeed, c.CTIFeed);
        copy(s->RecordingProcess, c.RecordingProcess);
        copy(s->CalendarProcess, c.CalendarProcess);
        copy(s->MessagingProcess, c.MessagingProcess);
        copy(s->PresenceManagement, c.PresenceManagement);
        copy(s->CalendarKeepAliveRetries, c.CalendarKeepAliveRetries);
        copy(s->CalendarKeepAliveInterval, c.CalendarKeepAliveInterval);
        copy(s->CalendarConnectionRetries, c.CalendarConnectionRetries);
        copy(s->CalendarConnectionInterval, c.CalendarConnectionInterval);

        // A count of zero or less keeps the server's present setting.
        if (c.LoggingNoOfFiles > 0) {
            s->LoggingNoOfFiles = c.LoggingNoOfFiles;
            server->SetTraceLogNoOfFiles(c.LoggingNoOfFiles);
        }
        // The test also keeps a negative count from becoming a huge one in the unsigned cast.
        if (c.LoggingLinesPerFile > 0) {
            s->LoggingLinesPerFile = static_cast<uint32_t>(c.LoggingLinesPerFile);
            server->SetTraceLogLinesPerFile(c.LoggingLinesPerFile);
        }
        // The order matters: the closing line goes to the old log while it is still active, and
        // the new name is stored before logging starts again. An empty name leaves logging
        // stopped.
        if (c.LoggingFileName != s->LoggingFileName) {
            if (server->RuntimeLogActive()) server->WriteRuntimeLog("\"Runtime Logging Terminated\"");
            s->LoggingFileName = c.LoggingFileName;
            server->StopRuntimeLogging();
            if (!c.LoggingFileName.empty()) server->StartRuntimeLogging();
        }
        // Asked after the possible restart above, so a log that has just been started or stopped
        // is judged by its new state.
        if (server->RuntimeLogActive() && changed) server->ApplyRuntimeLoggingSwitches();
        WriteServiceLog("Online Confgiuration for Runtime Logging completed");

        s->AutomaticServerStart = c.AutomaticServerStart;
        s->AutomaticServerStartDelay = c.AutomaticServerStartDelay;
        s->AutomaticServerRestartDelay = c.AutomaticServerRestartDelay;
        s->CallArrivalMode = static_cast<uint8_t>(c.CallArrivalMode);
        s->InternalCallArrivalDelay = c.InternalCallArrivalDelay;
        s->ExternalCallArrivalDelay = c.ExternalCallArrivalDelay;
        // The running server takes the transfer mode as written, and so does
        // the registry afterwards. The record says 1 consultation, 0 blind;
        // the server's settings hold 1 consultation, 2 blind.
        s->ReallocationTransferMode = c.ReallocationTransferMode ? 1 : 2;
        s->EnableParkHold = c.EnableParkHold;
        s->VoiceDeviceOverflow = c.VoiceDeviceOverflow;

        // Both values are stored before the client restarts, so changing name and port together
        // costs one restart.
        if (c.VoiceServerName != s->VoiceServerName || c.VoiceServerPortNo != s->VoiceServerPortNo) {
            s->VoiceServerName = c.VoiceServerName;
            s->VoiceServerPortNo = c.VoiceServerPortNo;
            server->RestartVoiceServerClient();
        }
        // Narrowed first so that the comparison uses the form that gets stored. A wider value of
        // 70000 is held as 4464; comparing the unconverted number would report a change at every
        // commit.
        const auto calendarPort = static_cast<uint16_t>(c.CalendarServerPortNo);
        if (c.CalendarServerName != s->CalendarServerName || calendarPort != s->CalendarServerPortNo) {
            WriteServiceLog("\"CommitOnlineRegistryChanges\",\"CalSrv\",\"Name:" + c.CalendarServerName +
                            "\",\"Port:" + std::to_string(c.CalendarServerPortNo) + "\"");
            s->CalendarServerName = c.CalendarServerName;
            s->CalendarServerPortNo = calendarPort;
            server->CalendarServerChanged();
        }
        // Written back to configuration_ as well, so the server's settings and the registry write
        // that follows carry the same path.
        c.ClientInstallationPath = WithTrailingSeparator(c.ClientInstallationPath);
        s->ClientInstallationPath = c.ClientInstallationPath;
        // Comes last, when all the settings above are in place.
        server->ServerSettingsChanged();
    } catch (...) {
        // Not passed on: the caller still saves the configuration and confirms the request.
        WriteServiceLog("Exception: CommitOnlineRegistryChanges");
    }
}

}  // namespace server
