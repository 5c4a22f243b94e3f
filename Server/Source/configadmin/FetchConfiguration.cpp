/*
 * Answers a client's configuration fetch by decoding the fixed part of the request and choosing a
 * fetch by its kind. Calendar kinds are handed on and answered elsewhere; the other known kinds
 * fill one stream from the databases, which is sent after the confirmation. The record keys are
 * not arguments but the server's current references, so the call must run while these still belong
 * to this request. A request that cannot be served, or that throws, is answered with a failure
 * code if there is a connection.
 */
#include "Server/Source/configadmin/FetchConfiguration.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/database/TClientFetches.h"
#include "Server/Source/model/TICDClientConn.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Four fields of four bytes; the last one read starts at offset 12 and ends at byte 15.
constexpr size_t FixedPartSize = 16;

}  // namespace

// invokeId serves the answers given before the fixed part is decoded and after an exception; in
// between, the number read from the record is used.
void FetchConfiguration(const TFetchConfigurationContext& context, TICDClientConn* connection, int32_t invokeId,
                        std::string_view fixedPart)
{
    TICDServer& server = context.Server;
    try {
        // Without a connection there is nobody to answer, so the request is dropped silently.
        if (connection == nullptr) return;
        // Must come before the reads below, which reach up to the sixteenth byte.
        if (fixedPart.size() < FixedPartSize) {
            server.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
            return;
        }
        const auto invoke = static_cast<int32_t>(common::GetUInt32(fixedPart, 4));
        const auto kind = static_cast<int32_t>(common::GetUInt32(fixedPart, 8));
        const auto maximum = static_cast<int32_t>(common::GetUInt32(fixedPart, 12));
        // These are references to the server's own strings, not copies: another request parsed
        // during this call would change the keys under the fetch.
        const std::string& pRef = server.CurrentPrimaryReference;
        const std::string& sRef = server.CurrentSecondaryReference;
        const std::string& tRef = server.CurrentThirdReference;
        const std::string ip = "IP:" + connection->IPAddress.str() + ":" + std::to_string(connection->Port);
        // The fields are joined into one text only while tracing is on.
        const auto trace = [&](std::initializer_list<std::string_view> fields) {
            if (context.Trace) context.Trace(common::QuotedFields(fields));
        };
        const std::string tn = "TN:" + std::to_string(invoke);
        const std::string ct = "CT:" + std::to_string(kind);
        const std::string mr = "MR:" + std::to_string(maximum);
        const std::string pur = "PUR:" + pRef;
        const std::string sur = "SUR:" + sRef;
        const std::string tur = "TUR:" + tRef;
        trace({"FetchConfiguration", "Request", ip, tn, ct, mr, pur, sur, tur});

        // Taken before any database work. The handler sends its own answer, so this path returns
        // without confirming; a longer record is cut to its first 16 bytes.
        if (kind >= 51 && kind <= 54) {
            if (context.CalendarRequest) {
                context.CalendarRequest(connection, invoke, fixedPart.substr(0, FixedPartSize));
            } else {
                server.FailRequest(connection, invoke, common::ICDEC_UNKNOWN);
            }
            return;
        }

        // A group named by the request filters directory groups only for a
        // client whose community reads everything anyway; any other client is
        // filtered by its own group.
        std::string ownCommunity;
        const bool fullAccess = context.Fetches.DirectoryGroupCommunity(connection, std::string(), ownCommunity);
        // With full access a secondary reference of "G7" filters by "G7"; without it the override
        // is empty whatever the client sent. Only kinds 15 and 16 use it.
        const std::string groupOverride = fullAccess ? sRef : std::string();

        TClientFetches& f = context.Fetches;
        std::string stream;
        // The same 32 bits seen as unsigned: an invoke number of -1 becomes 4294967295, so the
        // client gets back the bytes it sent.
        const auto id = static_cast<uint32_t>(invoke);
        TFetchResult result;
        switch (kind) {
        // Kinds 6 and 7 are fetched without the connection, so unlike the kinds below their result
        // cannot depend on who asks.
        case 6: result = f.StreamCLINumbers(pRef, stream, id, maximum); break;
        case 7: result = f.StreamDDINumbers(pRef, stream, id, maximum); break;
        case 10: result = f.StreamContact(connection, pRef, stream, id, maximum); break;
        case 11: result = f.StreamContactHeaders(connection, pRef, stream, id, maximum); break;
        case 12: result = f.StreamContactNumbers(connection, pRef, stream, id, maximum); break;
        case 13: result = f.StreamContactInfo(connection, pRef, stream, id, maximum); break;
        case 15:
            result = f.StreamDirectoryGroupsWithMembers(connection, pRef, stream, id, maximum, groupOverride);
            break;
        case 16: result = f.StreamDirectoryGroups(connection, pRef, stream, id, maximum, groupOverride); break;
        case 17: result = f.StreamDirectoryGroupNumbers(connection, pRef, stream, id, maximum); break;
        case 18: result = f.StreamDirectoryGroupAllocations(connection, pRef, stream, id, maximum); break;
        // Kinds 19 and 20 share one routine and differ only in the flag passed to it.
        case 19: result = f.StreamContactNumbersOfKind(connection, pRef, stream, true, id, maximum); break;
        case 20: result = f.StreamContactNumbersOfKind(connection, pRef, stream, false, id, maximum); break;
        case 35: result = f.StreamContactItems(connection, pRef, stream, id, maximum); break;
        case 58: result = f.StreamContactSummaryDetails(connection, pRef, stream, id, maximum); break;
        case 59: result = f.StreamContactSummaryAlternate(connection, pRef, stream, id, maximum); break;
        case 60: result = f.StreamNumbersOfDirectoryGroups(connection, pRef, stream, id, maximum); break;
        case 61: result = f.StreamContactSummaryPhonetic(connection, pRef, stream, id, maximum); break;
        default:
            // The server refuses every other kind before it comes here.
            server.FailRequest(connection, invoke, common::ICDEC_INVALIDTYPE);
            return;
        }
        // Tested before the empty stream, so that a missing key gets its own code even if the
        // fetch also left the stream empty.
        if (result.NotFound) {
            trace({"FetchConfiguration", "Error(ICDEC_INVALIDREFERENCE)", ip, tn, ct, mr, mr, pur, sur, tur});
            server.FailRequest(connection, invoke, common::ICDEC_INVALIDREFERENCE);
            return;
        }
        // A fetch that worked holds at least its opening and closing records, so an empty stream
        // means the database gave nothing, not that there were no rows.
        if (stream.empty()) {
            trace({"FetchConfiguration", "Error(ICDEC_DATABASEUPDATEERROR)", ip, tn, ct, mr, mr, pur, sur, tur});
            server.FailRequest(connection, invoke, common::ICDEC_DATABASEUPDATEERROR);
            return;
        }
        // The confirmation has to go out first, since the client expects the data records after
        // it.
        server.ConfirmRequest(connection, invoke);
        server.SendToClient(connection, stream.data(), static_cast<uint32_t>(stream.size()));
    } catch (...) {
        // The text is taken inside the handler, while the exception is still current; the catch
        // covers types not derived from std::exception as well.
        const std::string message = common::CurrentExceptionText();
        if (context.Trace)
            context.Trace(common::QuotedFields({"ICDClientConfigurationRequestEvent", "Exception", message}));
        // The information field reads host name, address and port, parted by commas, or is empty
        // without a connection.
        if (context.RunError)
            context.RunError("1026", "0", message,
                             connection == nullptr ? std::string()
                                                   : connection->HostName.str() + "," + connection->IPAddress.str() +
                                                         "," + std::to_string(connection->Port));
        // The decoded number is out of scope here, so the caller's invokeId names the request.
        if (connection != nullptr) server.FailRequest(connection, invokeId, common::ICDEC_UNKNOWN);
    }
}

}  // namespace server
