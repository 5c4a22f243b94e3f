/*
 * Gives the error groups printable names and builds the exception that carries a failed call's
 * diagnostic records.
 */
#include "common/sql/TSQLError.h"

namespace common {

const char* DBErrorGroupText(TDBErrorGroup group)
{
    switch (group) {
    case dbegNoError: return "dbegNoError";
    case dbegFatal: return "dbegFatal";
    case dbegNotify: return "dbegNotify";
    case dbegRetry: return "dbegRetry";
    case dbegConnlost: return "dbegConnlost";
    }
    return "dbeg?";
}

namespace {

std::string FirstMessage(const std::vector<TSQLDiagRecord>& records)
{
    if (records.empty()) return "database error";
    return records.front().Message;
}

}  // namespace

ESQLDatabaseError::ESQLDatabaseError(const std::string& message) : std::runtime_error(message) {}

// The base class is initialised before records_, so the first message is read before the records
// are moved away. An empty list gets a general text.
ESQLDatabaseError::ESQLDatabaseError(std::vector<TSQLDiagRecord> records)
    : std::runtime_error(FirstMessage(records)), records_(std::move(records))
{
}

}  // namespace common
