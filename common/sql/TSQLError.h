// Database errors as the connection list sees them: every diagnostic record
// that the driver returned for one failed call, and the groups into which a
// failure is sorted (report it, repeat the statement, or treat the connection
// as lost).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace common {

// How an owner reacts to a failed statement.
enum TDBErrorGroup : uint8_t {
    dbegNoError = 0,   // no error, or one that no rule classifies
    dbegFatal = 1,     // not produced by the connection list
    dbegNotify = 2,    // report it, do not repeat it (constraint, unknown object)
    dbegRetry = 3,     // repeat the statement (busy, deadlock, time-out)
    dbegConnlost = 4,  // the connection to the database server is lost
};

const char* DBErrorGroupText(TDBErrorGroup group);

// One diagnostic record of a failed ODBC call.
struct TSQLDiagRecord {
    std::string SQLState;   // five characters, "HY000" when the driver gave none
    int32_t Native = 0;     // the driver's or server's own error number
    std::string Message;

    // The number this record stands for in results and logs: the native
    // number, 0 when the driver gave none.
    int32_t Code() const { return Native; }
};

// A database error. With records it is an error reported by the driver or
// the server (every record kept, in the driver's order); without records it
// is an error of the connection list itself (not connected, no such field,
// a value that cannot be converted).
class ESQLDatabaseError : public std::runtime_error {
public:
    explicit ESQLDatabaseError(const std::string& message);
    explicit ESQLDatabaseError(std::vector<TSQLDiagRecord> records);

    const std::vector<TSQLDiagRecord>& Records() const { return records_; }
    bool IsEngineError() const { return !records_.empty(); }

private:
    std::vector<TSQLDiagRecord> records_;
};

}  // namespace common
