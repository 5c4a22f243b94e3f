// TEventLogger (coclass ClientEventLogger): the library's one event log,
// "izzardelog.log", written through the rotating writer of the runtime
// trace (a ring of numbered files with an index file). Whether an event is
// written is the raising object's decision; the logger writes what reaches
// it, one line per event:
//
//   <dd/mm/yyyy> <hh:nn:ss.zzz>|<module>|"<level, 3 digits>""<debug code>""<class>""<routine>""<text>"
//
// (a line break or other control character in a value is written escaped).
// Its file settings come from the registry key "Web Admin\Runtime Logging";
// the run file lies in the same folder. The writer serialises lines; the
// logger's own fields change only in InitializeLogger and FinalizeLogger.
#pragma once

#include "admin/framework/TBaseAutoObject.h"

#include <memory>

namespace common {
class TRuntimeTraceLogging;
}

namespace admin {

// The registry key of the event log's settings, under HKEY_LOCAL_MACHINE.
inline constexpr const char* kRuntimeLoggingKey = "\\SOFTWARE\\Quarn Solutions\\Brenvo\\Web Admin\\Runtime Logging";

class TEventLogger : public TBaseAutoObject {
public:
    TEventLogger();
    ~TEventLogger() override;

    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;

    // IClientEventLogger, for real.
    HRESULT LogEvent(LogLevels LogLevel, int32_t DebugCode, const BSTR& ModuleID, const BSTR& ClassName,
                     const BSTR& FunctionName, const BSTR& LogString) override;
    HRESULT LogException(int32_t DebugCode, const BSTR& ModuleID, const BSTR& ClassName, const BSTR& FunctionName,
                         const BSTR& ExceptionClass, const BSTR& ExceptionDescription) override;
    HRESULT GlobalLogException(int32_t ErrorCode, int32_t DebugCode, const BSTR& ModuleID, const BSTR& ClassName,
                               const BSTR& FunctionName, const BSTR& ExceptionClass,
                               const BSTR& ExceptionDescription) override;
    HRESULT InitializeLogger(ReturnCodes* RetVal) override;
    HRESULT FinalizeLogger(ReturnCodes* RetVal) override;
    HRESULT Get_LoggerInitialized(VARIANT_BOOL* Value) override;

    const char* ClassName() const override { return "TEventLogger"; }

    // Class routines.
    // The event log's settings from the registry, with the defaults
    // ("izzardelog.log" in "Log/" under the library's folder, 10 files of
    // 20000 lines); the folder is created. SUCCESS, or EXCEPTION_ERROR.
    static ReturnCodes LoadLogFileSettings(std::string& LogFileNameSetting, std::string& FileName,
                                           int32_t& LinesPerFile, int32_t& NoOfFiles, std::string& FilePath);
    static ReturnCodes GetLogFileLocation(std::string& FileName, std::string& FilePath);
    // The level routines on the log-level values: add (not set) the bit
    // BitNumber; the level in the low eight bits (0 first); whether the bit
    // BitNumber is set (false first). SUCCESS, or EXCEPTION_ERROR with a
    // run-file record (module "S").
    static ReturnCodes AddSpecialLogLevel(int32_t BitNumber, uint32_t& Value);
    static ReturnCodes GetLogLevel(uint32_t Value, uint32_t& Level);
    static ReturnCodes GetSpecialLogLevel(uint32_t Value, int32_t BitNumber, bool& Special);

    bool m_LoggerInitialized = false;
    std::string m_LogFileNameSetting;
    std::string m_FileName;
    std::string m_FilePath;
    int32_t m_NoOfFiles = 0;
    int32_t m_LinesPerFile = 0;

protected:
    IDispatch* DefaultDispatch() override { return static_cast<IClientEventLogger*>(this); }
    const com::DispTable& DefaultDispTable() const override { return com::DispTableOf<IClientEventLogger>::Get(); }

private:
    std::unique_ptr<common::TRuntimeTraceLogging> writer_;
};

// The event line as the log holds it.
std::string FormatEventLine(double when, const std::string& ModuleID, int32_t level, int32_t DebugCode,
                            const std::string& ClassName, const std::string& FunctionName,
                            const std::string& LogString);

}  // namespace admin
