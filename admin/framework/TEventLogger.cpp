/*
 * Writes an application event log to text files and finds out from the registry where and how
 * large those files are. Initialization loads the settings, fills gaps with defaults, hands them
 * to a trace writer and opens it; from then on each event is formatted into one line and passed to
 * that writer. The writer and the initialized flag are the shared state: events are dropped unless
 * both are set, so initialization has to succeed before logging and finalization ends it. Failures
 * of the logger itself go to the global exception log or the run file instead, because its own log
 * may not be open.
 */
#include "admin/framework/TEventLogger.h"

#include "admin/framework/UtilityUnit.h"
#include "common/LogText.h"
#include "common/TRuntimeTraceLogging.h"
#include "common/platform/TDateTime.h"
#include "common/platform/TRegistry.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace admin {

namespace {
// Compares names without regard to ASCII letter case. The sizes are compared first because this
// form of std::equal reads as many characters from b as a has. The cast to unsigned char is needed
// since tolower is undefined for negative char values.
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "Log/" is appended without a separator, so the server path must already end in one. The error
// code is not looked at: whatever path comes back is used.
std::string DefaultFolder()
{
    int32_t error = 0;
    return GetServerFilePath(error) + "Log/";
}

// Call this only from inside a catch block: it takes the exception from std::current_exception(),
// which is null elsewhere. The step tells how far the routine had got when it failed.
void RecordLogger(int32_t errorNumber, int32_t step, const char* routine)
{
    GlobalLogObjectException(errorNumber, step, "S", std::current_exception(), routine, "TEventLogger");
}

// A failure while the log's settings load: never through the run file's
// settings, which are loaded from these (that would load them again).
void RecordSettingsFailure(int32_t step)
{
    WriteCaughtFailureRecord(std::to_string(kErrFinalizeObject),
                             "S-TEventLogger-TEventLogger.LoadLogFileSettings-" + std::to_string(step), false);
}
}  // namespace

// Builds one log line: date and time, the module, then five quoted fields that follow each other
// with no separator. Module S, level 7 and debug code 101 give |S|"007""101" after the time,
// followed by class, function and text. Every text passed in is escaped, and the module is the
// only one left unquoted.
std::string FormatEventLine(double when, const std::string& ModuleID, int32_t level, int32_t DebugCode,
                            const std::string& ClassName, const std::string& FunctionName,
                            const std::string& LogString)
{
    const common::TDateTime at(when);
    auto quoted = [](const std::string& v) { return "\"" + common::EscapeLogText(v) + "\""; };
    return common::FormatDateTime("dd/mm/yyyy", at) + " " + common::FormatDateTime("hh:nn:ss.zzz", at) + "|" +
           common::EscapeLogText(ModuleID) + "|" + quoted(common::PadLeft(std::to_string(level), 3, '0')) +
           quoted(std::to_string(DebugCode)) + quoted(ClassName) + quoted(FunctionName) + quoted(LogString);
}

TEventLogger::TEventLogger() = default;
// Destruction does not call FinalizeLogger, so the closing line is written only if FinalizeLogger
// or FinalizeObject ran before.
TEventLogger::~TEventLogger() = default;

void TEventLogger::Initialize()
{
    try {
        // The base goes first so that the values set below replace any it gives the same members.
        // An exception is recorded and not passed on, so the caller is not told of it.
        TBaseAutoObject::Initialize();
        ModuleID = "S";
        ProcessSettingName = "System Process";
        LevelSettingName = "System Level";
        ProcessLogging = true;
        LoggingLevel = 7;
        ObjectLifetimeLogging = true;
        UsesGlobalEventLogger = false;
        UsesGlobalEnvSettings = false;
        m_LoggerInitialized = false;
        m_LogFileNameSetting.clear();
        m_FileName.clear();
        m_FilePath.clear();
        m_NoOfFiles = 0;
        m_LinesPerFile = 0;
    } catch (...) {
        RecordLogger(kErrInitialize, 101, "TEventLogger.Initialize");
    }
}

// Fills only its reference parameters and leaves the logger's members alone, so it can also serve
// a plain query. A missing key, an unreadable value or a folder that cannot be created is recorded
// but still ends in SUCCESS with usable defaults. EXCEPTION_ERROR comes back only when something
// throws outside the two inner try blocks or within their handlers.
ReturnCodes TEventLogger::LoadLogFileSettings(std::string& LogFileNameSetting, std::string& FileName,
                                              int32_t& LinesPerFile, int32_t& NoOfFiles, std::string& FilePath)
{
    int32_t step = 101;
    try {
        // Empty and 0 mean "not set" to the default rules further down, so values left over from
        // the caller must go first.
        LogFileNameSetting.clear();
        FileName.clear();
        FilePath.clear();
        LinesPerFile = 0;
        NoOfFiles = 0;
        step = 110;
        common::TRegistry registry;
        step = 120;
        if (!registry.OpenKey(kRuntimeLoggingKey, false)) {
            // No return here: with the key missing, the code goes on to the defaults below. Step
            // numbers are labels for the failure records and need not rise in the order of
            // execution.
            step = 260;
            WriteRunFileRecord("10000",
                               std::string("S-TEventLogger-TEventLogger.LoadLogFileSettings: OpenKey failed. RetVal: 0") +
                                   ", KeyName: " + kRuntimeLoggingKey + ", LogFileNameSetting: , FileName: , FilePath: " +
                                   ", LinesPerFile: 0, NoOfFiles: 0-" + std::to_string(step),
                               "", "", false);
        } else {
            // Has its own handler so that a failure midway keeps the values already read and still
            // reaches the defaults.
            try {
                step = 130;
                std::vector<std::string> names;
                registry.GetValueNames(names);
                for (const std::string& name : names) {
                    int32_t number = 0;
                    if (SameName(name, "Logging File Name")) {
                        step = 150;
                        registry.ReadString(name, LogFileNameSetting);  // another type is ignored
                    } else if (SameName(name, "Logging Lines Per File")) {
                        step = 170;
                        // Read into a local first, so that a failed read leaves the setting at 0
                        // and it gets its default later.
                        if (registry.ReadInteger(name, number)) LinesPerFile = number;
                    } else if (SameName(name, "Logging No Of Files")) {
                        step = 190;
                        if (registry.ReadInteger(name, number)) NoOfFiles = number;
                    }
                }
                step = 250;
            } catch (...) {
                RecordSettingsFailure(step);
            }
        }
        try {
            int32_t error = 0;
            if (!LogFileNameSetting.empty()) {
                step = 290;
                FileName = ExtractFileNameOnly(LogFileNameSetting, error);
                // Name and folder fall back separately: a setting that holds a file name but no
                // folder keeps its name and goes to the default folder.
                if (error != 0 || FileName.empty()) FileName = "izzardelog.log";
                step = 300;
                FilePath = ExtractFolder(LogFileNameSetting, error);
                step = 310;
                if (error != 0 || FilePath.empty()) FilePath = DefaultFolder();
                // Both separators name folders; the file system takes "/".
                std::replace(FilePath.begin(), FilePath.end(), '\\', '/');
            } else {
                step = 320;
                FileName = "izzardelog.log";
                FilePath = DefaultFolder();
            }
            step = 330;
            std::error_code ec;
            // With an error code passed, these calls report failure as false instead of throwing.
            // The folder is tested again after creation because create_directories also returns
            // false when nothing had to be created, for example when another process made the
            // folder in between.
            if (!std::filesystem::is_directory(FilePath, ec)) {
                step = 340;
                std::filesystem::create_directories(FilePath, ec);
                if (!std::filesystem::is_directory(FilePath, ec)) {
                    step = 350;
                    WriteRunFileRecord("10000",
                                       "S-TEventLogger-TEventLogger.LoadLogFileSettings. Unable to create log folder: " +
                                           FilePath + ", FileName: " + FileName + ", LogFileNameSetting: " +
                                           LogFileNameSetting + ", FileName: " + FileName + ", FilePath: " + FilePath +
                                           ", NoOfFiles: " + std::to_string(NoOfFiles) + ", LinesPerFile: " +
                                           std::to_string(LinesPerFile) + "-" + std::to_string(step),
                                       "", "", false);
                }
            }
            step = 360;
            // A 0 stored in the registry is treated like a missing value, so it cannot be used to
            // mean "none" or "unlimited".
            if (NoOfFiles == 0) NoOfFiles = 10;
            step = 370;
            if (LinesPerFile == 0) LinesPerFile = 20000;
        } catch (...) {
            // All four values are reset together, including those read correctly, so that the
            // caller never gets a half-resolved mix.
            FileName = "izzardelog.log";
            FilePath = DefaultFolder();
            NoOfFiles = 10;
            LinesPerFile = 20000;
            RecordSettingsFailure(step);
        }
        step = 460;
        return SUCCESS;
    } catch (...) {
        RecordSettingsFailure(step);
        return EXCEPTION_ERROR;
    }
}

// Reads the registry afresh into locals, so the answer can differ from the log now open if the
// settings changed since it was opened. It has the same side effects as loading: the folder is
// created when absent.
ReturnCodes TEventLogger::GetLogFileLocation(std::string& FileName, std::string& FilePath)
{
    std::string setting;
    int32_t lines = 0, files = 0;
    return LoadLogFileSettings(setting, FileName, lines, files, FilePath);
}

HRESULT TEventLogger::InitializeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            TBaseAutoObject::InitializeObject(&rc);
            step = 110;
            // Overwrites the base's result, so the caller learns whether the log opened and not
            // how the base fared.
            InitializeLogger(&rc);
        } catch (...) {
            RecordLogger(kErrInitializeObject, step, "TEventLogger.InitializeObject");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TEventLogger::FinalizeObject(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            // The logger's result is kept apart and dropped, because FinalizeLogger reports
            // FAILURE even after a clean close; the caller gets the base's result. The log is
            // closed before the base is finalized.
            ReturnCodes finalized = FAILURE;
            FinalizeLogger(&finalized);
            step = 110;
            TBaseAutoObject::FinalizeObject(&rc);
        } catch (...) {
            RecordLogger(kErrFinalizeObject, step, "TEventLogger.FinalizeObject");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

// Loads the settings into the members, sets up a new writer from them and opens it. The result is
// that of the settings load when the log opens, FAILURE or EXCEPTION_ERROR when it does not.
HRESULT TEventLogger::InitializeLogger(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            rc = LoadLogFileSettings(m_LogFileNameSetting, m_FileName, m_LinesPerFile, m_NoOfFiles, m_FilePath);
            step = 110;
            auto writer = std::make_unique<common::TRuntimeTraceLogging>();
            step = 120;
            writer->SetFileName(m_FileName);
            writer->SetFolder(m_FilePath);
            writer->SetNoOfFiles(static_cast<uint32_t>(m_NoOfFiles));
            writer->SetLinesPerFile(static_cast<uint32_t>(m_LinesPerFile));
            step = 130;
            // The writer falls back on its own default folder when it cannot
            // use the one given: that is a failure to open the event log.
            std::string wanted = m_FilePath;
            // The folders are compared as exact text, so "D:/Logs" has to become "D:/Logs/" to
            // match. If they differ, Open is not even tried.
            if (!wanted.empty() && wanted.back() != '/') wanted += '/';
            const bool opened = writer->Folder() == wanted && writer->Open();
            // Handed over even when it did not open, so that FinalizeLogger below can close and
            // release it.
            writer_ = std::move(writer);
            int32_t error = 0;
            const std::string version = GetModuleVersion(error);
            if (opened) {
                step = 140;
                // Must be set before the LogEvent call, which writes nothing while the flag is
                // false.
                m_LoggerInitialized = true;
                LogEvent(LogLevels::ObjectLifetimeLog, step, ModuleID, ClassName(), "TEventLogger.InitializeLogger",
                         "Logger initialized: m_LoggerInitialized: 1, Izzarde: Version: " + version +
                             ", m_LogFileNameSetting: " + m_LogFileNameSetting + ", m_FileName: " + m_FileName +
                             ", m_FilePath: " + m_FilePath + ", m_NoOfFiles: " + std::to_string(m_NoOfFiles) +
                             ", m_LinesPerFile: " + std::to_string(m_LinesPerFile));
            } else {
                step = 150;
                m_LoggerInitialized = false;
                // Goes to the global log since this one is not open. The null stands for the
                // exception: none was caught here.
                GlobalLogObjectException(kErrFirstOwn, step, ModuleID, nullptr,
                                         "TEventLogger.InitializeLogger: Logger initialize failed: "
                                         "m_LoggerInitialized: 0, Izzarde: Version: " +
                                             version + ", m_LogFileNameSetting: " + m_LogFileNameSetting +
                                             ", m_NoOfFiles: " + std::to_string(m_NoOfFiles) +
                                             ", m_LinesPerFile: " + std::to_string(m_LinesPerFile),
                                         ClassName());
                // Replaces the SUCCESS of the settings load with a failure code, which is how the
                // caller learns that the log did not open.
                FinalizeLogger(&rc);
            }
        } catch (...) {
            RecordLogger(10210, step, "TEventLogger.InitializeLogger");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TEventLogger::FinalizeLogger(ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            // Cleared first, so that LogEvent drops events from here on. A repeated call finds no
            // writer and does nothing more.
            m_LoggerInitialized = false;
            step = 110;
            if (writer_) {
                step = 120;
                // The closing line goes straight to the writer because LogEvent would now drop it.
                int32_t error = 0;
                // Written while the writer is still open, whatever the flag says.
                writer_->WriteLine(FormatEventLine(common::Now().Value, ModuleID, 256, step, ClassName(),
                                                   "TEventLogger.FinalizeLogger",
                                                   "Logger finalizing: m_LoggerInitialized: 0, Izzarde: Version: " +
                                                       GetModuleVersion(error)));
                writer_->Close();
                step = 130;
                writer_.reset();
            }
        } catch (...) {
            RecordLogger(10220, step, "TEventLogger.FinalizeLogger");
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;  // FAILURE also after a clean close
    });
}

HRESULT TEventLogger::Get_LoggerInitialized(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(m_LoggerInitialized);
    return com::S_OK;
}

// Applies no level filter: LoggingLevel is not consulted, and the level is only written into the
// line as a number. A failure to write is recorded globally and does not reach the caller as an
// exception.
HRESULT TEventLogger::LogEvent(LogLevels LogLevel, int32_t DebugCode, const BSTR& ModuleID_, const BSTR& ClassName_,
                               const BSTR& FunctionName, const BSTR& LogString)
{
    return com::SafeCall(ClassName(), [&] {
        int32_t step = 101;
        try {
            if (!writer_ || !m_LoggerInitialized) return;  // log not open: nothing written
            const double when = common::Now().Value;
            step = 150;
            writer_->WriteLine(FormatEventLine(when, ModuleID_, static_cast<int32_t>(LogLevel), DebugCode, ClassName_,
                                               FunctionName, LogString));
        } catch (...) {
            RecordLogger(10240, step, "TEventLogger.LogEvent");
        }
    });
}

// Folds the exception into the text of an ordinary event, so it is dropped like any other while
// the log is not open. GlobalLogException does not depend on this log's state.
HRESULT TEventLogger::LogException(int32_t DebugCode, const BSTR& ModuleID_, const BSTR& ClassName_,
                                   const BSTR& FunctionName, const BSTR& ExceptionClass,
                                   const BSTR& ExceptionDescription)
{
    return LogEvent(LogLevels::ExceptionLog, DebugCode, ModuleID_, ClassName_, FunctionName,
                    "EXCEPTION, Exception Class: " + ExceptionClass + ", Exception Description: " + ExceptionDescription);
}

HRESULT TEventLogger::GlobalLogException(int32_t ErrorCode_, int32_t DebugCode, const BSTR& ModuleID_,
                                         const BSTR& ClassName_, const BSTR& FunctionName,
                                         const BSTR& ExceptionClass, const BSTR& ExceptionDescription)
{
    // The namespace is needed: the bare name would find this method, which takes the same
    // arguments, and call itself without end.
    admin::GlobalLogException(ErrorCode_, DebugCode, ModuleID_, ClassName_, FunctionName, ExceptionClass,
                              ExceptionDescription);
    return com::S_OK;
}

namespace {
// Shared frame for the three log level methods below: runs the body and turns an exception into a
// global log record and EXCEPTION_ERROR. The error number and routine name tell the callers apart
// in the record.
template <class F>
ReturnCodes LevelRoutine(int32_t errorNumber, const char* routine, F&& body)
{
    try {
        body();
        return SUCCESS;
    } catch (...) {
        GlobalLogObjectException(errorNumber, 101, "S", std::current_exception(), routine, "TEventLogger");
        return EXCEPTION_ERROR;
    }
}
}  // namespace

ReturnCodes TEventLogger::AddSpecialLogLevel(int32_t BitNumber, uint32_t& Value)
{
    // The ::admin:: prefix selects the free function, as in the two methods below; inside the
    // class the bare name means the method itself.
    return LevelRoutine(10250, "TEventLogger.AddSpecialLogLevel", [&] { ::admin::AddSpecialLogLevel(BitNumber, Value); });
}

ReturnCodes TEventLogger::GetLogLevel(uint32_t Value, uint32_t& Level)
{
    // Set before the call, so that a caller who ignores the return code reads 0 after a failure
    // and not an old value.
    Level = 0;
    return LevelRoutine(10260, "TEventLogger.GetLogLevel", [&] { Level = ::admin::GetLogLevel(Value); });
}

ReturnCodes TEventLogger::GetSpecialLogLevel(uint32_t Value, int32_t BitNumber, bool& Special)
{
    // False is likewise the answer after a failure.
    Special = false;
    return LevelRoutine(10270, "TEventLogger.GetSpecialLogLevel",
                        [&] { Special = ::admin::GetSpecialLogLevel(Value, BitNumber); });
}

}  // namespace admin
