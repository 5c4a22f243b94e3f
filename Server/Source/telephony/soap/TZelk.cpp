/*
 * Looks up the device lines of a directory number by posting an SQL query in a SOAP envelope and
 * reading the rows of the reply. GetLinesByDN drives the path: LinesRequest builds the text,
 * PostRequest sends it with a copy of the settings, and GetRowsForGetLinesBy maps the reply to
 * records by column position. Failures come back as an empty result, with the details going to the
 * error or debug event. The mutex guards the settings, the version and the last error and reply;
 * it is released before an event fires or a request goes out.
 */
#include "Server/Source/telephony/soap/TZelk.h"

#include <pugixml.hpp>

#include "common/ExceptionText.h"
#include "common/SQLText.h"

namespace server::soap {

namespace {

// The status line texts of the statuses that have their own error codes.
struct TStatusCode {
    long Status;
    const char* Code;
    const char* Text;
};
// A status without an entry here is reported as "9000" with its bare number, so 404 gives
// "HTTP/1.1 404".
constexpr TStatusCode kStatusCodes[] = {
    {503, "9400", "HTTP/1.1 503 Service Unavailable"},
    {403, "9550", "HTTP/1.1 403 Access to the requested resource has been denied"},
    {401, "9500", "HTTP/1.1 401 Unauthorized"},
};

}  // namespace

// A time-out of 0 or less becomes kDefaultTimeOut. The page size is stored unchecked.
TZelk::TZelk(std::string server, int32_t port, std::string userName, std::string password, int32_t timeOut,
             int32_t pageSize, std::string dvnVersion, std::string caFile)
    : dvnVersion_(std::move(dvnVersion)), timeOut_(timeOut > 0 ? timeOut : kDefaultTimeOut), pageSize_(pageSize),
      caFile_(std::move(caFile))
{
    try {
        settings_.Server = std::move(server);
        settings_.Port = port;
        settings_.UserName = std::move(userName);
        settings_.Password = std::move(password);
        // Tests the member, because the parameter was moved from in the initialiser list. "4.3(1)"
        // selects the DLL path; an empty version gives "/zelk".
        settings_.Path = dvnVersion_.starts_with("4.3") ? "/DVNApi/Zelk/V1/soapisapi.dll" : "/zelk";
    } catch (...) {
        // The object still exists after a failure here, so the caller has to ask
        // IsCreationSuccessfull.
        created_ = false;
        const std::string message = common::CurrentExceptionText();
        Debug("TZelk.Create..EXCEPTION -> " + message);
        Error("9000", "Exception in Zelk Component" + message);
    }
}

TZelk::~TZelk()
{
    Debug("TZelk.Destroy..Destroying Critical Section");
}

void TZelk::Debug(const std::string& text)
{
    common::FireEvent(OnZelkDebug, text);
}

void TZelk::Error(const std::string& code, const std::string& text)
{
    common::FireEvent(OnZelkError, code, text, std::string());
}

// Returns a copy, so the lock is free again before the caller builds a URL or waits on the
// network.
TZelk::TSettings TZelk::Snapshot() const
{
    std::scoped_lock lock(mutex_);
    return settings_;
}

std::string TZelk::UrlOf(const TSettings& settings)
{
    return "https://" + settings.Server + ":" + std::to_string(settings.Port) + settings.Path;
}

// Also drops the version and returns to the default path: a client created for "4.3(1)" posts to
// "/zelk" from here on. The three changes share one lock, so a request can't combine the new host
// with the old path.
void TZelk::SetServer(const std::string& server)
{
    try {
        std::scoped_lock lock(mutex_);
        settings_.Server = server;
        settings_.Path = "/zelk";
        dvnVersion_.clear();
    } catch (...) {
        Debug("TZelk.SetServer..EXCEPTION -> " + common::CurrentExceptionText());
    }
}

void TZelk::SetPort(int32_t port)
{
    try {
        std::scoped_lock lock(mutex_);
        settings_.Port = port;
    } catch (...) {
        Debug("TZelk.SetPort..EXCEPTION -> " + common::CurrentExceptionText());
    }
}

void TZelk::SetUserName(const std::string& userName)
{
    try {
        std::scoped_lock lock(mutex_);
        settings_.UserName = userName;
    } catch (...) {
        Debug("TZelk.SetUserName..EXCEPTION -> " + common::CurrentExceptionText());
    }
}

void TZelk::SetPassword(const std::string& password)
{
    try {
        std::scoped_lock lock(mutex_);
        settings_.Password = password;
    } catch (...) {
        Debug("TZelk.SetPassword..EXCEPTION -> " + common::CurrentExceptionText());
    }
}

// Each getter takes its own snapshot, so two calls in a row may straddle a setter and give values
// that don't belong together.
std::string TZelk::Server() const { return Snapshot().Server; }
int32_t TZelk::Port() const { return Snapshot().Port; }
// Needs no lock, since the time-out is const after construction.
int32_t TZelk::TimeOut() const { return timeOut_; }
std::string TZelk::UserName() const { return Snapshot().UserName; }
std::string TZelk::Url() const { return UrlOf(Snapshot()); }

std::string TZelk::DVNVersion() const
{
    std::scoped_lock lock(mutex_);
    return dvnVersion_;
}

std::string TZelk::LastErrorCode() const
{
    std::scoped_lock lock(mutex_);
    return lastErrorCode_;
}

std::string TZelk::LastErrorDesc() const
{
    std::scoped_lock lock(mutex_);
    return lastErrorDesc_;
}

std::string TZelk::TraceText(const std::string& text)
{
    return common::TraceText(text);
}

// An empty code after the switch means success. A successful reply with an empty body also returns
// empty, but without an error event.
std::string TZelk::PostRequest(const std::string& request)
{
    // One snapshot serves the whole request; a setter called meanwhile takes effect with the next
    // one.
    const TSettings settings = Snapshot();
    common::TSoapPostSettings post;
    post.Url = UrlOf(settings);
    post.UserName = settings.UserName;
    post.Password = settings.Password;
    post.TimeOutMs = timeOut_;
    post.CaFile = caFile_;
    const common::TSoapOutcome outcome = common::TSoapTransport::Post(post, request);
    std::string code;
    std::string message;
    switch (outcome.Failure) {
    case common::TSoapFailure::TooLarge: code = "9000", message = outcome.Detail; break;
    case common::TSoapFailure::Refused: code = "9750", message = "Connection refused"; break;
    case common::TSoapFailure::ConnectTimeout: code = "10000", message = "Connect timed out"; break;
    case common::TSoapFailure::ReadTimeout: code = "9755", message = "Read Timeout"; break;
    case common::TSoapFailure::SocketError: code = "9700", message = "Socket Error"; break;
    case common::TSoapFailure::Other: code = "9000", message = outcome.Detail; break;
    case common::TSoapFailure::None:
        if (outcome.Success()) break;
        // A SOAP fault comes with a server error status: its body is the reply.
        if (outcome.Status == 500 && common::HasSoapFault(outcome.Body)) break;
        // Sets the fallback first; a match in the table then replaces both code and text.
        code = "9000", message = "HTTP/1.1 " + std::to_string(outcome.Status);
        for (const TStatusCode& s : kStatusCodes)
            if (s.Status == outcome.Status) code = s.Code, message = s.Text;
        break;
    }
    if (!code.empty()) {
        Debug("TZelk.PostRequest..EXCEPTION -> " + message);
        Error(code, message);
        return {};
    }
    Debug("TZelk.PostRequest.. Message Reply:" + TraceText(outcome.Body));
    return outcome.Body;
}

// Only a star at the very end asks for a prefix search: "200*" becomes LIKE '200%', and "*" alone
// becomes LIKE '%'. "20*9" and "2**" are compared literally, because their first star isn't the
// last character.
std::string TZelk::LinesRequest(const std::string& directoryNumber, bool primaryOnly)
{
    std::string number = directoryNumber;
    const size_t star = number.find('*');
    // The npos test has to come first: npos + 1 wraps to 0, which would equal the size of an empty
    // number and lead to pop_back on an empty string.
    const bool prefix = star != std::string::npos && star + 1 == number.size();
    if (prefix) number.pop_back();
    // The number is an SQL literal (apostrophes doubled); the XML writer
    // escapes what the markup would take.
    std::string sql =
        "SELECT device.name AS DeviceName, "
        "       device.description AS DeviceDescription, "
        "       numplan.dnorpattern AS Extension, "
        "       devicenumplanmap.numplanindex, "
        "       numplan.fkroutepartition, "
        "       numplan.fkcallingsearchspace_sharedlineappear, "
        "       (SELECT name "
        "        FROM routepartition "
        "        WHERE pkid = numplan.fkroutepartition) AS RoutePartitionName, "
        "       (SELECT name "
        "        FROM callingsearchspace "
        "        WHERE pkid = numplan.fkcallingsearchspace_sharedlineappear) AS CallingSearchSpaceName "
        "FROM device, numplan, devicenumplanmap ";
    // Both branches end in AND, because the join conditions follow directly.
    if (prefix) sql += "WHERE ( numplan.dnorpattern LIKE '" + common::SQLEscape(number) + "%' ) AND ";
    else sql += "WHERE ( numplan.dnorpattern = " + common::SQLQuoted(number) + " ) AND ";
    sql += "      ( numplan.pkid = DeviceNumPlanMap.fkNumPlan ) AND "
           "      ( device.pkid = DeviceNumPlanMap.fkDevice ) ";
    // Index 1 is the device's primary line; without this condition the devices that carry the
    // number on a further line are found too.
    if (primaryOnly) sql += "      AND (devicenumplanmap.numplanindex = 1)";

    return common::SoapEnvelope("executeSQLQuery", "sql", sql);
}

// An empty result can mean no match or a failure. Bad parameters, transport errors and SOAP faults
// also raise OnZelkError; unreadable XML and exceptions reach only the debug event.
std::vector<TDeviceLinesProps> TZelk::GetLinesByDN(const std::string& directoryNumber, bool primaryOnly)
{
    try {
        if (directoryNumber.empty()) {
            Debug("TZelk.GetLinesByDN .. bad parameter");
            Error("9100", "Function parameter error");
            return {};
        }
        const std::string request = LinesRequest(directoryNumber, primaryOnly);
        Debug("TZelk.GetLinesByDN .. EXECUTING Zelk Command:" + TraceText(request));
        const std::string reply = PostRequest(request);
        {
            // The inner block ends the lock before the events below. The mutex isn't recursive, so
            // a handler that reads LastErrorCode would otherwise block itself.
            std::scoped_lock lock(mutex_);
            lastReply_ = reply;
        }
        // PostRequest has already reported its error, so nothing is raised a second time.
        if (reply.empty()) return {};
        // Fires before the fault check, so handlers see it for fault replies too.
        common::FireEvent(OnZelkResponse, TZelkResponse{});
        // The fault is checked before the rows are read, so rows that come along with it are
        // ignored.
        if (reply.find("<SOAP-ENV:Fault>") != std::string::npos) {
            const std::string code = ParseFErrorCodeInXML(reply);
            const std::string desc = ParseFErrorDescInXML(reply);
            {
                // Code and description change under one lock. Other failures don't touch them, so
                // they keep describing the latest fault.
                std::scoped_lock lock(mutex_);
                lastErrorCode_ = code;
                lastErrorDesc_ = desc;
            }
            Debug("TZelk.GetLinesByDN .. An Error Occured while Executing Zelk Command :- " + code + ":" +
                  TraceText(desc));
            Error(code, desc);
            return {};
        }
        std::vector<TDeviceLinesProps> rows = GetRowsForGetLinesBy(reply);
        if (rows.empty()) {
            Debug("TZelk.GetLinesByDN .. No Devices Found");
            return {};
        }
        Debug("TZelk.GetLinesByDN .. Total Devices Found:" + std::to_string(rows.size()));
        return rows;
    } catch (...) {
        Debug("TZelk.GetTavikDevices..EXCEPTION -> " + common::CurrentExceptionText());
        return {};
    }
}

// Element names are not looked at: the first child of a row is the device name, the second its
// description, and so on. The SELECT list in LinesRequest and the table below must therefore
// change together.
std::vector<TDeviceLinesProps> TZelk::GetRowsForGetLinesBy(const std::string& reply)
{
    std::vector<TDeviceLinesProps> rows;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(reply.data(), reply.size());
    if (!parsed) {
        Debug(std::string("GetRowsForGetLinesBy..EXCEPTION -> ") + parsed.description());
        return {};
    }
    if (!document.document_element().first_child()) return {};
    // Matching on the local name finds the rows whatever namespace prefix the reply uses.
    const pugi::xpath_node_set found = document.select_nodes("//*[local-name()='row']");
    for (const pugi::xpath_node& node : found) {
        TDeviceLinesProps row;
        // Follows the column order of the SELECT, which differs from the order of the members in
        // TDeviceLinesProps.
        std::string* fields[] = {&row.DeviceName, &row.DeviceDescription, &row.Extension,
                                 &row.LineIndex, &row.RoutePartitionKey, &row.CallingSearchSpaceKey,
                                 &row.RoutePartitionName, &row.CallingSearchSpaceName};
        size_t index = 0;
        // Stops at the eighth child, so extra columns can't write past the table. An empty element
        // still takes up its position; one left out altogether would shift the values after it.
        for (pugi::xml_node child = node.node().first_child(); child && index < 8; child = child.next_sibling())
            *fields[index++] = child.text().get();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string TZelk::ParseFErrorCodeInXML(const std::string& reply)
{
    return common::ZelkFaultCode(reply);
}

std::string TZelk::ParseFErrorDescInXML(const std::string& reply)
{
    return common::ZelkFaultMessage(reply);
}

}  // namespace server::soap
