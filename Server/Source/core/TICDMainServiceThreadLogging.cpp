// The runtime log of the main service thread, its switches, the handlers that
// turn the components' events into log lines, report entries and error
// records, and the initialisation report.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Server/Source/core/InitialisationReport.h"
#include "Server/Source/core/RuntimeLogPlacement.h"
#include "common/LogText.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/ExceptionText.h"
#include "common/platform/VersionInfo.h"

namespace server {

namespace {

// Gives the name used in the table error trace. A type outside the three known ones still gets a
// printable text, so the trace line is written anyway.
const char* DatabaseTypeName(int32_t type)
{
    switch (type) {
    case icddtStatic: return "icddtStatic";
    case icddtDynamic: return "icddtDynamic";
    case icddtContact: return "icddtContact";
    default: return "icddt???";
    }
}

// The buffer is zeroed and gethostname gets one byte less than its size, so a name cut off at the
// limit still ends in a zero byte. A failed call gives an empty name, and the log header is then
// written without one.
std::string ComputerName()
{
    char host[512] = {};
    return ::gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
}

}  // namespace

void ApplicationExceptionHook(std::exception_ptr failure)
{
    // Rethrowing a null exception_ptr is undefined, so an empty failure ends here.
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        WriteRunErrorLog("000001", "?", "[Class:" + common::ExceptionClassName(e) + "] - " + e.what(), "");
    } catch (...) {
        // Something not derived from std::exception has no what(), so the text after the dash
        // stays empty and CurrentExceptionText() stands in the class position.
        WriteRunErrorLog("000001", "?", "[Class:" + common::CurrentExceptionText() + "] - ", "");
    }
}

// Puts the time stamp before the text and writes one line. A std::exception from the writer does
// not reach the caller: the run error log gets the reason together with the text that could not be
// written.
void TICDMainServiceThread::WriteRuntimeLine(std::string_view text)
{
    try {
        std::string line = FormatLocalTimeStamp();
        line += text;
        runtimeTraceLog_->WriteLine(line);
    } catch (const std::exception& e) {
        WriteRunErrorLog("1065", "0", e.what(), text);
    }
}

void TICDMainServiceThread::TraceMain(std::string_view text)
{
    if (!MainTrace) return;
    std::string line = "|M|";
    line += text;
    WriteRuntimeLine(line);
}

// Writes the fields quoted and separated by commas: {"A", "B"} becomes |M|"A","B" after the time
// stamp. TraceMain tests MainTrace as well; testing it here first saves building the text when the
// trace is off.
void TICDMainServiceThread::TraceFields(std::initializer_list<std::string_view> fields)
{
    if (!MainTrace) return;
    std::string text;
    for (std::string_view f : fields) {
        // An empty first field still gets its comma after it, because its two quotes have already
        // made the text non-empty.
        if (!text.empty()) text += ',';
        text += '"';
        text += f;
        text += '"';
    }
    TraceMain(text);
}

// This does not look at MainTrace. The database lines have their own switch: ApplyLogSwitches
// attaches or removes the handler that calls this.
void TICDMainServiceThread::DatabaseDebugEvent(const std::string& text) { WriteRuntimeLine("|D|" + text); }

void TICDMainServiceThread::CommunicationsDebugEvent(const std::string& text) { WriteRuntimeLine("|C|" + text); }

// Opens the log from the configured name and sets logOpen_ on success. That alone turns no switch
// on; ApplyLogSwitches must run afterwards, because it combines the configured switches with
// logOpen_.
void TICDMainServiceThread::InitializeRuntimeLogging()
{
    const std::string value = StaticDetails->CfgDetails->LoggingFileName;
    const TRuntimeLogPlacement placement = RuntimeLogPlacement(value);
    // The run error file follows the log, also when its name changed online.
    SetRunErrorLogFolder(placement.Folder);
    if (value.empty() || placement.FileName.empty()) {
        TraceFields({"Runtime Logging", "Initialize", "Disabled", "No file name given/invalid file name"});
        return;
    }
    try {
        const TICDCfgDetails& cfg = *StaticDetails->CfgDetails;
        common::TRuntimeTraceLogging& log = *runtimeTraceLog_;
        log.SetFileName(placement.FileName);
        log.SetFolder(placement.Folder);
        // A negative count becomes 0; cast directly, -1 would turn into 4294967295 files.
        log.SetNoOfFiles(cfg.LoggingNoOfFiles < 0 ? 0u : static_cast<uint32_t>(cfg.LoggingNoOfFiles));
        log.SetLinesPerFile(cfg.LoggingLinesPerFile);
        log.SetHeader(common::GetVersionInfoValue("FileDescription") + ", Machine " + ComputerName() + ", Build " +
                      common::GetFileVersionText());
        const std::string path = log.Folder() + placement.FileName;
        if (!log.Open()) {
            // A name that would destroy a file is refused by the writer,
            // which says why.
            const std::string why = log.OpenError();
            TraceFields({"Runtime Logging", "Initialize", "IO Error", why.empty() ? "cannot open " + path : why});
            // When the writer gives no reason, the failure goes to the trace only; a refusal with
            // a reason is also recorded in the run error log, with the configured name.
            if (!why.empty())
                WriteRunErrorLog("1000", "4", "The runtime log is not written: " + why, "Logging File Name: " + value);
            return;
        }
        logOpen_ = true;
        TraceFields({"Runtime Logging", "Initialize", "Enabled", path});
    } catch (const std::exception& e) {
        TraceFields({"Runtime Logging", "Initialize", "Exception", e.what()});
    }
}

void TICDMainServiceThread::UninitializeRuntimeLogging()
{
    // Nothing may write into a closed log: the switches go off first.
    logOpen_ = false;
    MainTrace = false;
    if (Databases) Databases->OnDebugEvent = nullptr;
    runtimeTraceLog_->Close();
}

// Works out each switch as configured and log open, so with a closed log everything is switched
// off whatever the configuration says. It can be called again after a configuration change, as it
// sets both the on and the off state.
void TICDMainServiceThread::ApplyLogSwitches()
{
    const TICDCfgDetails& cfg = *StaticDetails->CfgDetails;
    // Read once, so that the switches set in this pass agree even if the log is closed meanwhile.
    const bool open = logOpen_.load();
    MainTrace = cfg.MainProcess && open;
    if (Databases) {
        if (cfg.DatabaseProcess && open) {
            Databases->OnDebugEvent = [this](const std::string& text) { DatabaseDebugEvent(text); };
        } else {
            Databases->OnDebugEvent = nullptr;
        }
    }
    // Done before the hook test, so the recording environment is switched even when no component
    // hook is set.
    SwitchRecordingLog(cfg.RecordingProcess && open);
    if (!Hooks.SwitchComponentLog) return;
    const std::pair<TLogCategory, bool> switches[] = {
        {TLogCategory::Router, cfg.RouterProcess},
        {TLogCategory::CTIFeed, cfg.CTIFeed},
        {TLogCategory::Messaging, cfg.MessagingProcess},
        {TLogCategory::Recording, cfg.RecordingProcess},
        {TLogCategory::Communications, cfg.CommunicationsProcess},
        {TLogCategory::Calendar, cfg.CalendarProcess},
        {TLogCategory::Presence, cfg.PresenceManagement},
    };
    // Components that are off are called too, with false, so that one connected earlier is
    // disconnected.
    for (const auto& [category, on] : switches) Hooks.SwitchComponentLog(category, on && open);
}

void TICDMainServiceThread::ServerErrorEvent(const std::string& code, const std::string& subCode,
                                             const std::string& description, const std::string& information)
{
    WriteRunErrorLog(code, subCode, description, information);
}

void TICDMainServiceThread::EnvironmentErrorEvent(const std::string& code, const std::string& subCode,
                                                  const std::string& description, const std::string& information)
{
    WriteRunErrorLog(code, subCode, description, information);
}

// During the start a table error becomes a report entry: ERR0022 for the static database, ERR0023
// for the dynamic one, none for the contact database. Once the service runs it is only traced,
// with the error number. In other states nothing is recorded.
void TICDMainServiceThread::DatabaseTableErrorEvent(int32_t type, const std::string& table, int32_t error)
{
    const uint8_t status = Status();
    if (status == mssStarting) {
        if (type == icddtStatic) {
            AddReportEntry("ERR0022", "Configuration database load failure.", "Table error.", "Table", table);
        } else if (type == icddtDynamic) {
            AddReportEntry("ERR0023", "Configuration database mapping to logging database failure.", "Table error.",
                           "Table", table);
        }
    } else if (status == mssRunning) {
        TraceFields({"DatabaseTableErrorEvent", "Exception", DatabaseTypeName(type), "Table:" + table,
                     "Error:" + std::to_string(error)});
    }
}

// The broadcast to the clients does not depend on MainTrace; only the trace line does.
void TICDMainServiceThread::DatabaseStatusEvent(int32_t type, int32_t status)
{
    TraceFields({"DatabaseStatusEvent", "DatabaseType", std::to_string(type), "DBStatus", std::to_string(status)});
    if (Hooks.BroadcastServiceStatus) Hooks.BroadcastServiceStatus(DatabaseLogName(type), status);
}

// Writes the report once. ReportWritten is set only after the file has been written and closed
// without error, so a later call tries again after a missing folder or a failed write.
void TICDMainServiceThread::WriteInitialisationReport()
{
    if (ReportWritten || !InitialisationReportFlag()) return;
    // Declared outside the try block so that the handler can close a file left open by an
    // exception.
    std::FILE* file = nullptr;
    try {
        const std::string folder = RuntimeLogPlacement(StaticDetails->CfgDetails->LoggingFileName).Folder;
        if (!FolderExists(folder)) {
            TraceFields({"InitializeICDSystemLog", "Initialize", "Path does not exist.", folder});
            return;
        }
        const std::vector<std::string> lines =
            InitialisationReportLines(CurrentReportInfo(PlatformText), ReportEntries());
        file = common::OpenLogFile(folder + "icdinit.log");
        bool ok = file != nullptr;
        for (size_t i = 0; ok && i < lines.size(); ++i) {
            // The line end is added after the escaping, so it stays a real line end.
            const std::string line = common::EscapeLogText(lines[i]) + "\r\n";
            ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
        }
        const int error = errno;
        if (file != nullptr) {
            // The calls stand left of && so that they run even after a failed write; the other way
            // round, a false ok would skip fclose and leave the file open.
            ok = std::fflush(file) == 0 && ok;
            ok = std::fclose(file) == 0 && ok;
            // Cleared so that an exception from the tracing below does not make the handler close
            // the file a second time.
            file = nullptr;
        }
        if (!ok) {
            TraceFields({"InitializeICDSystemLog", "Initialize", "IO Error", std::strerror(error)});
            return;
        }
        TraceFields({"InitializeICDSystemLog", "Initialize", "Success"});
        ReportWritten = true;
    } catch (const std::exception& e) {
        if (file != nullptr) std::fclose(file);
        WriteRunErrorLog("1002", "0", e.what(), "");
    }
}

}  // namespace server
