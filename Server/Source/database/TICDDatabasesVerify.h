// Helpers shared by the steps of the configuration verification at start
// (TICDDatabasesVerify.cpp, TICDDatabasesVerifyQueues.cpp).
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Server/Source/model/FormatHelpers.h"

namespace server {

class TICDDatabases;
class TICDDatabaseUpdateList;
class TICDStaticDetails;

namespace verify {

// Both the configuration and the logging connection exist and are up.
bool BothConnected(const TICDDatabases& db);
struct TWriteResult {
    bool StatementsRan = false;  // every statement ran on the configuration database
    bool Static = false;         // the configuration database committed
    bool Dynamic = false;        // the logging database committed
    bool Both() const { return Static && Dynamic; }
};
// Runs the list in one transaction on the configuration database and, while
// that is still open, in one transaction on the logging database; the
// configuration transaction commits only when the logging one did. Nothing
// is written for an empty list.
TWriteResult WriteBoth(TICDDatabases& db, TICDDatabaseUpdateList& list);
// The exception line: the routine, "E:" and the message, "DC:" and the step.
void LogException(const TICDDatabases& db, const char* routine, const std::string& message, int step);
std::string ExceptionMessage(std::exception_ptr e);
// A queue's overflow row key: its key padded to 9 with blanks, then the type.
std::string QueueCodeIndex(std::string_view queueRef, std::string_view overflowType);

}  // namespace verify
}  // namespace server
