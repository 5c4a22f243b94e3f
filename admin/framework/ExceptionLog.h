// Recording of the exceptions that the library's operations catch: the
// error number of the operation, the step it had reached, the module tag,
// the exception's class and message, the routine's name and the sender's
// class. The records go to the exception run file once that file's writer
// is in place; until then they are kept in memory (the latest ones), where
// the tests read them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace admin {

struct TExceptionRecord {
    int32_t ErrorNumber = 0;
    int32_t Step = 0;
    std::string ModuleID;
    std::string ExceptionClass;
    std::string Message;
    std::string Text;    // as a rule "Class.Operation"
    std::string Sender;  // the sender's class name
};

// One record; `e` may be null (a record without an exception). Never throws.
void GlobalLogObjectException(int32_t errorNumber, int32_t step, const std::string& moduleID,
                              std::exception_ptr e, const std::string& text, const std::string& sender) noexcept;

// The latest records, oldest first (at most kExceptionRecordsKept).
constexpr size_t kExceptionRecordsKept = 256;
std::vector<TExceptionRecord> RecentExceptionRecords();
void ClearExceptionRecords();

}  // namespace admin
