// FetchConfiguration: the configuration fetches (request 60) that the client
// protocol server hands on because they read the databases (contacts, their
// numbers, information, items and summaries; directory groups, their numbers
// and allocations) or the calendar server (kinds 51 to 54). The database
// fetch fills one reply stream (61, the data records, 62), which follows the
// confirmation in one send; a one-record fetch of a missing key fails with
// ICDEC_INVALIDREFERENCE, a database that gives nothing with
// ICDEC_DATABASEUPDATEERROR.
//
// The request dispatcher calls it on the listener's read thread right after
// the server parsed the request, so the server's current references are
// this request's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace server {

class TICDServer;
class TICDClientConn;
class TClientFetches;

struct TFetchConfigurationContext {
    TICDServer& Server;
    // The databases object's fetches.
    TClientFetches& Fetches;
    // The calendar kinds 51 to 54: the main service thread's calendar
    // request, which answers by itself (client, invoke, the 16-byte fixed
    // part of the request).
    std::function<void(TICDClientConn* connection, int32_t invokeId, std::string_view fixedPart)> CalendarRequest;
    // Main-process tracing; empty while it is off.
    std::function<void(const std::string& text)> Trace;
    // The error file (code, sub-code, description, information).
    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)> RunError;
};

// `fixedPart`: the first 16 bytes of record 60 (shorter: failure
// ICDEC_UNKNOWN). Never throws.
void FetchConfiguration(const TFetchConfigurationContext& context, TICDClientConn* connection, int32_t invokeId,
                        std::string_view fixedPart);

}  // namespace server
