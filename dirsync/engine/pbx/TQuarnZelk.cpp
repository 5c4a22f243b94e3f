/*
 * Sends SQL queries, SQL updates and user requests to a PBX as SOAP posts over HTTPS, and turns
 * the XML answers into lists of named fields. Init comes first: it stores host, port and
 * credentials, builds the URL that later posts use and, on the LINUX path, looks up the profile id
 * under which device mappings are written. SQL goes through PostSql to PostRequest, which turns
 * the transport's outcome into an error code and text; ParseRows then reads the rows of a good
 * answer. FindRecords fills one shared list that GetRecord steps through with a cursor, while the
 * other queries hand their caller a list of its own. Operations catch their exceptions and report
 * them on the error event, so callers must look at the error code.
 */
#include "dirsync/engine/pbx/TQuarnZelk.h"

#include <pugixml.hpp>
#include <stdexcept>

#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/platform/FireEvent.h"

namespace dirsync {

namespace {

constexpr const char* kSuccess = "SUCCESS";
// PostRequest starts from this text, so it is what a caller sees when an exception cuts the post
// short.
constexpr const char* kUnknown = "An unknown error occured";

// Strips blanks, tabs and line ends from both ends: for "  ab " the first kept index is 2 and the
// last 3, so the length is 3 - 2 + 1 = 2. It serves to detect blank user names; the requests
// themselves carry the name untrimmed.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Text with nothing but blanks ends here; npos as a start index would make substr throw.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// A host name or address only: nothing that could add a user, a port or a
// path to the URL.
bool PlainHost(const std::string& host)
{
    // An empty host would leave a URL that goes straight from the scheme to the path.
    if (host.empty()) return false;
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' ||
              c == ']'))
            return false;
    return true;
}

// 'a', 'b', 'c': each value one SQL literal.
std::string QuotedList(const std::vector<std::string>& values)
{
    // Empty input gives an empty string, and "IN ( )" is not valid SQL, so both callers test for
    // an empty vector before they build their statement.
    std::string list;
    for (size_t i = 0; i < values.size(); ++i) list += (i == 0 ? "" : ", ") + common::SQLQuoted(values[i]);
    return list;
}

}  // namespace

// The pointer aims into the list's own vector, so a later Add or Clear makes it invalid. Case must
// not matter because the queries here spell the same column both dnorpattern and DNOrPattern. With
// duplicate names the earlier field wins.
const TZelkField* TZelkFieldList::FieldByName(std::string_view name) const
{
    for (const TZelkField& field : fields_)
        if (SameIgnoringCase(field.Name, name)) return &field;
    return nullptr;
}

TQuarnZelk::TQuarnZelk(std::string caFile)
{
    // Set once for the client's lifetime; Init fills in the other post settings and leaves this
    // one alone.
    post_.CaFile = std::move(caFile);
}

// The views may point at temporaries of the calling expression, which die when the call is over,
// so nothing here may keep them. Fields "A" and "B" give "A","B" and, with closingComma, one more
// comma at the end.
void TQuarnZelk::Debug(std::initializer_list<std::string_view> fields, bool closingComma)
{
    // Calling an empty std::function throws, and the catch below would then report every trace
    // line as an error.
    if (!OnZelkDebugEvent) return;
    std::string line;
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) line += ',';
        first = false;
        line += '"';
        line += f;
        line += '"';
    }
    if (closingComma) line += ',';
    // A failing debug handler is reported once on the error event with its
    // failure's message; a failing error handler is dropped.
    try {
        OnZelkDebugEvent(line);
    } catch (...) {
        common::FireEvent(OnZelkErrorEvent, "\"TQuarnZelk.PostZelkErrorEvent\",\"" +
                                                common::TraceText(common::CurrentExceptionText()) + "\"");
    }
}

// Writes "nil" for a null list, so the trace tells a query that failed or was not sent from one
// that found no rows, which shows as Count:0.
void TQuarnZelk::CountLine(const std::string& routine, const TZelkRecordList* list)
{
    if (!OnZelkDebugEvent) return;
    const std::string count =
        list != nullptr ? "ZelkRecordList.Count:" + std::to_string(list->Count()) : std::string("ZelkRecordList:nil");
    common::FireEvent(OnZelkDebugEvent, "\"TquarnZelk." + routine + "\"," + count + "\"");
}

// Call this from inside a catch block: it takes no exception as argument but reads the one being
// handled.
void TQuarnZelk::ErrorLine(const std::string& routine)
{
    common::FireEvent(OnZelkErrorEvent,
                      "\"TQuarnZelk." + routine + "\",\"" + common::TraceText(common::CurrentExceptionText()) + "\"");
}

void TQuarnZelk::UpdateHTTPHeader(bool swap)
{
    const std::string old = FDVNPlatform;
    // Any name other than WINDOWS turns into WINDOWS, and WINDOWS turns into LINUX. Two swaps
    // therefore restore either of these two names; some other name comes back as LINUX, which has
    // the same path.
    if (swap) FDVNPlatform = FDVNPlatform != "WINDOWS" ? "WINDOWS" : "LINUX";
    // The comparison is exact and case-sensitive: an empty or unknown platform gets the Linux
    // path.
    const char* path = FDVNPlatform == "WINDOWS" ? kWindowsPath : kLinuxPath;
    // The HTTPS default port goes unnamed; another configured port is named.
    fPushHeader = "https://" + host_ + (port_ == kDefaultPort ? std::string() : ":" + std::to_string(port_)) + path;
    if (swap)
        Debug({"TquarnZelk.UpdateHTTPHeader", "Swaping", "CurrentDVNPlatform:" + old,
               "NewDVNPlatform:" + FDVNPlatform, "fPushHeader:" + fPushHeader});
    else
        Debug({"TquarnZelk.UpdateHTTPHeader", "No Swaping", "CurrentDVNPlatform:" + FDVNPlatform,
               "fPushHeader:" + fPushHeader});
}

// Stores the settings, builds the URL and probes the PBX with GetOSType. If the probe fails, it
// tries once more on the other platform's path. When that second try succeeds the swapped platform
// stays in force, and DVNPlatform() shows which one answered.
void TQuarnZelk::Init(const std::string& host, int32_t portNo, const std::string& dvnPlatform, int32_t& errorCode,
                      std::string& resultText, std::string& osType, int32_t searchTimeOut,
                      const std::string& password, const std::string& userName, const std::string& contentType)
{
    try {
        // Success is assumed first so that the catch below can tell whether a failure code has
        // already been recorded.
        errorCode = 0;
        resultText = kSuccess;
        Debug({"TquarnZelk.Init", "Host:" + host, " PortNo:" + std::to_string(portNo), " ContentType:" + contentType,
               " Username:" + userName, "SearchTimeOut:" + std::to_string(searchTimeOut),
               "DVN_Platform:" + dvnPlatform});
        // Checked before anything is stored, so a refused host leaves the earlier host,
        // credentials and URL in place. The exception ends in the catch below as error code -1.
        if (!PlainHost(host)) throw std::invalid_argument("not a host name: " + host);
        host_ = host;
        // A port outside 1 to 65535 falls back to the default: 0 and 70000 both become 443, while
        // 8443 is kept.
        port_ = portNo > 0 && portNo <= 65535 ? portNo : kDefaultPort;
        post_.UserName = userName;
        post_.Password = password;
        post_.TimeOutMs = searchTimeOut;
        post_.ContentType = contentType.empty() ? "text/xml" : contentType;
        FDVNPlatform = dvnPlatform;
        // Has to follow the host, port and platform assignments and come before the probe, which
        // posts to the URL built here.
        UpdateHTTPHeader(false);
        GetOSType(host, osType, resultText, errorCode, userName);
        // Any failure leads to the swap, not just a missing path: a refused login (9200) or a
        // failed profile lookup counts too. The code and text the caller gets are then those of
        // the second probe.
        if (errorCode != 0) {
            UpdateHTTPHeader(true);
            GetOSType(host, osType, resultText, errorCode, userName);
            // Neither path answers: back to the configured one.
            if (errorCode != 0) UpdateHTTPHeader(true);
        }
    } catch (...) {
        ErrorLine("Init");
        // A code that was already set is kept. The comma operator puts both assignments under the
        // one condition.
        if (errorCode == 0) errorCode = -1, resultText = common::CurrentExceptionText();
    }
}

// Repeats Init's probe on the URL already built; the host argument goes into the trace but does
// not change the address. On the LINUX path a successful probe also replaces the stored profile id
// with that of userName, so pinging with another name changes whose device mappings later updates
// touch.
void TQuarnZelk::PingDVNHTTPServer(const std::string& host, const std::string& userName, int32_t& errorCode,
                                   std::string& resultText)
{
    try {
        std::string osType;
        GetOSType(host, osType, resultText, errorCode, userName);
    } catch (...) {
        ErrorLine("PingDVNHTTPServer");
    }
}

// Serves as the connection test for Init and PingDVNHTTPServer: any answered query shows that URL
// and login work. The type returned is the first softwarecomponent in the answer, and it stays
// empty when the query fails.
void TQuarnZelk::GetOSType(const std::string& host, std::string& osType, std::string& resultText,
                           int32_t& errorCode, const std::string& userName)
{
    try {
        osType.clear();
        Debug({"TquarnZelk.GetOSType.1", "Host Machine:" + host, "UserDN:" + userName}, true);
        std::string response;
        PostSql("executeSQLQuery",
                " SELECT softwarecomponent FROM ComponentVersion WHERE softwarecomponent IN ('dvn.exe', 'dv-ver') AND "
                "fkProcessNode IN (SELECT pkid FROM ProcessNode WHERE NOT ( name = 'EnterpriseWideData')) ",
                errorCode, response, resultText);
        if (errorCode == 0) osType = ParseTagValue("softwarecomponent", response);
        // Keeps the component query's answer for Response(). The answer to the profile query below
        // is not stored there.
        FResponse = response;
        Debug({"TquarnZelk.GetOSType.2", "Host Machine:" + host, "UserDN:" + userName, "OSType:" + osType}, true);
        // The profile id is looked up for LINUX alone; otherwise it keeps its former value. From
        // here on errorCode belongs to this second query, so its failure makes the whole probe
        // fail.
        if (errorCode == 0 && FDVNPlatform == "LINUX") {
            PostSql("executeSQLQuery", " SELECT pkid  FROM enduser WHERE userid = " + common::SQLQuoted(userName),
                    errorCode, response, resultText);
            // An unknown user still gives a successful answer but one without a pkid, which leaves
            // the profile id empty.
            if (errorCode == 0) fDVNProfileId = ParseTagValue("pkid", response);
            Debug({"TquarnZelk.GetOSType.3", "Host Machine:" + host, "UserDN:" + userName, "OSType:" + osType,
                   "fDVNProfileId:" + fDVNProfileId},
                  true);
        }
    } catch (...) {
        ErrorLine("GetOSType");
    }
}

// Every request of this client passes through here, so this is the one place where transport
// failures, HTTP statuses and SOAP faults become error codes.
void TQuarnZelk::PostRequest(const std::string& request, int32_t& errorCode, std::string& response,
                             std::string& resultText)
{
    try {
        // Failure is assumed until an outcome says otherwise: an exception, or a case below that
        // sets just the text, leaves -1.
        errorCode = -1;
        resultText = kUnknown;
        // Some callers pass FResponse here. Clearing it first keeps an earlier answer from being
        // taken for the answer to a post that failed.
        response.clear();
        Debug({"TquarnZelk.PostRequest", "Req String:" + common::TraceText(request)});
        // Works on a copy, so the URL is taken afresh for each post and the stored settings stay
        // unchanged.
        common::TSoapPostSettings post = post_;
        post.Url = fPushHeader;
        const common::TSoapOutcome outcome = common::TSoapTransport::Post(post, request);
        switch (outcome.Failure) {
        case common::TSoapFailure::Refused: errorCode = 10100, resultText = "Connection refused"; break;
        case common::TSoapFailure::ConnectTimeout: errorCode = 9900, resultText = "Connect timed out"; break;
        case common::TSoapFailure::ReadTimeout: errorCode = 9600, resultText = "Read Timeout"; break;
        case common::TSoapFailure::SocketError: errorCode = 9300, resultText = "Socket Error"; break;
        case common::TSoapFailure::TooLarge:
        case common::TSoapFailure::Other: resultText = outcome.Detail; break;
        case common::TSoapFailure::None:
            if (outcome.Success()) {
                response = outcome.Body;
                // A fault can arrive with a successful HTTP status, so the body must be checked as
                // well. The fault's body stays in response, which is why callers test errorCode
                // before they read rows or tags.
                if (common::HasSoapFault(response)) errorCode = 9400, resultText = common::SoapFaultString(response);
                else errorCode = 0, resultText = kSuccess;
            } else if (outcome.Status == 503) {
                errorCode = 9100, resultText = "HTTP/1.1 503 Service Unavailable";
            } else if (outcome.Status == 401) {
                errorCode = 9200, resultText = "HTTP/1.1 401 Unauthorized";
            } else if (outcome.Status == 404) {
                errorCode = 9800, resultText = "HTTP/1.1 404";
            } else if (outcome.Status == 403) {
                errorCode = 10000, resultText = "HTTP/1.1 403 Access to the requested resource has been denied";
            } else {
                // Any other status fails the post with its status line, a
                // SOAP fault in the body included.
                resultText = outcome.StatusLine;
            }
            break;
        }
        Debug({"TquarnZelk.PostRequest", "ErrorCode:" + std::to_string(errorCode),
               "ErrorDesc:" + common::TraceText(resultText), "Result:" + common::TraceText(response)});
    } catch (...) {
        ErrorLine("PostRequest");
    }
}

void TQuarnZelk::PostSql(const char* operation, const std::string& sql, int32_t& errorCode, std::string& response,
                         std::string& resultText)
{
    // The SQL goes in as plain text and is escaped for XML when the envelope is written. Callers
    // quote values for SQL but must not escape them for XML too.
    PostRequest(common::SoapEnvelope(operation, "sql", sql), errorCode, response, resultText);
}

// Searches the text without parsing XML, so just the first match counts: for tag pkid and two
// rows, the first row's value is returned.
std::string TQuarnZelk::ParseTagValue(const std::string& tag, const std::string& text)
{
    return common::TextBetween(text, "<" + tag + ">", "</" + tag + ">");
}

bool TQuarnZelk::ParseResultSet(const std::string& response, TZelkRecordList& list)
{
    // This test comes before parsing, so text without the element returns false even when it is no
    // XML at all, and does not throw.
    if (response.find("<return>") == std::string::npos) return false;
    pugi::xml_document document;
    // On a parse error the document keeps what was read before it: those
    // rows are taken, then the error raised.
    const pugi::xml_parse_result parsed = document.load_buffer(response.data(), response.size());
    const pugi::xml_node root = document.document_element();
    if (root && root.first_child()) {
        // Walks the tree with a loop instead of recursion, so deeply nested answers do not use up
        // the stack.
        pugi::xml_node node = root;
        // Every element named "row" in document order, the rows inside a row
        // included.
        while (node) {
            // The whole name must match, so an element with a namespace prefix is not taken as a
            // row.
            if (node.type() == pugi::node_element && std::string_view(node.name()) == "row") {
                TZelkRecord record;
                // Direct child elements become the fields, in document order. A child without text
                // of its own gives a field with an empty value, and a row without child elements
                // still counts as a record.
                for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
                    if (child.type() == pugi::node_element) record.Fields.Add(child.name(), child.text().get());
                list.Add(std::move(record));
            }
            // Goes down before going sideways, also inside a row already taken; this is how nested
            // rows are found.
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            while (node && node != root && !node.next_sibling()) node = node.parent();
            // The climb above stops at the nearest ancestor with a next sibling. From the text
            // inside a row's last field it passes the field and reaches the row, and the next row
            // follows. Arriving at the root means that everything has been visited.
            if (!node || node == root) break;
            node = node.next_sibling();
        }
    }
    if (!parsed) throw std::runtime_error(std::string("answer is no XML: ") + parsed.description());
    return true;
}

// Appends to the shared list without emptying it; FindRecords does that beforehand.
void TQuarnZelk::ExecuteSQLQuery(const std::string& sql, int32_t& errorCode, std::string& resultText)
{
    try {
        Debug({"TquarnZelk.ExecuteSQLQuery", "SQLQuery:" + common::TraceText(sql)});
        std::string response;
        PostSql("executeSQLQuery", sql, errorCode, response, resultText);
        if (errorCode == 0) ParseRows(response, FZelkRecordList);
        Debug({"TquarnZelk.ExecuteSQLQuery", "ZelkRecordCount:" + std::to_string(FZelkRecordList.Count())});
    } catch (...) {
        ErrorLine("ExecuteSQl");
    }
}

// Null means the query failed; a query that found nothing gives an empty list. The rows go into a
// new list, so the shared one and its cursor are not disturbed.
std::unique_ptr<TZelkRecordList> TQuarnZelk::QueryList(const std::string& sql, int32_t& errorCode,
                                                       std::string& resultText)
{
    std::string response;
    PostSql("executeSQLQuery", sql, errorCode, response, resultText);
    if (errorCode != 0) return nullptr;
    auto list = std::make_unique<TZelkRecordList>();
    ParseRows(response, *list);
    return list;
}

// The error code is not passed in, so a parse failure leaves it as the post set it: the caller
// sees 0 together with the rows read before the break, and the failure shows on the error event.
void TQuarnZelk::ParseRows(const std::string& response, TZelkRecordList& list)
{
    Debug({"TquarnZelk.ParseResultSet", "PushResult:" + common::TraceText(response)});
    try {
        if (ParseResultSet(response, list))
            Debug({"TquarnZelk.ParseResultSet", "NoOfRecords:" + std::to_string(list.Count())});
        else
            Debug({"TquarnZelk.ParseResultSet", "No Records Found"});
    } catch (...) {
        ErrorLine("ParseResultSet");
    }
}

void TQuarnZelk::FindRecords(const std::string& sqlQuery, int32_t& recordCount, int32_t& errorCode,
                             std::string& resultText)
{
    try {
        Debug({"TquarnZelk.FindRecords", "SQLQuery:" + common::TraceText(sqlQuery)});
        // Emptied and rewound before the query runs, so that after a failure GetRecord finds no
        // rows of an earlier query and recordCount stays 0.
        FZelkRecordList.Clear();
        FCurrentRecord = 0;
        recordCount = 0;
        ExecuteSQLQuery(sqlQuery, errorCode, resultText);
        if (errorCode == 0) recordCount = static_cast<int32_t>(FZelkRecordList.Count());
    } catch (...) {
        ErrorLine("FindRecords");
    }
}

bool TQuarnZelk::GetRecord(std::optional<TZelkRecord>& record, int32_t& errorCode, std::string& resultText)
{
    try {
        Debug({"TquarnZelk.GetRecord", "CurrentRecord:" + std::to_string(FCurrentRecord),
               "ZelkRecordCount:" + std::to_string(FZelkRecordList.Count())});
        // The cast is sound because the cursor starts at 0, is reset to 0 and otherwise just
        // grows. With two rows the first two calls return them; the third gives 9500 and leaves
        // the cursor at 2, so further calls give the same.
        if (static_cast<size_t>(FCurrentRecord) < FZelkRecordList.Count()) {
            record = FZelkRecordList[static_cast<size_t>(FCurrentRecord)];
            ++FCurrentRecord;
            errorCode = 0;
            resultText = kSuccess;
        } else {
            record.reset();
            errorCode = 9500;
            resultText = "NO RECORD";
        }
        return true;
    } catch (...) {
        ErrorLine("GetRecord");
        return false;
    }
}

void TQuarnZelk::Clear()
{
    try {
        Debug({"TquarnZelk.Clear"});
        // List and cursor are reset together: a cursor left at 2 would skip the first two rows
        // added afterwards.
        FZelkRecordList.Clear();
        FCurrentRecord = 0;
    } catch (...) {
        ErrorLine("Clear");
    }
}

std::unique_ptr<TZelkRecordList> TQuarnZelk::FindRecordsByDNMatch(const std::string& partitionId,
                                                                  const std::string& directoryNumber,
                                                                  int32_t& errorCode, std::string& resultText)
{
    // Declared outside the try so that the return after the catch can hand back whatever was
    // built; it is null if the exception came earlier.
    std::unique_ptr<TZelkRecordList> list;
    try {
        Debug({"TquarnZelk.FindRecordsByDNMatch", "PartitionId:" + partitionId, "DirectoryNumber:" + directoryNumber});
        // Gives one row per pairing of a device with the number, so a device can appear more than
        // once. The partition name comes from a subselect rather than a join, which keeps numbers
        // without a partition: their name is simply null.
        std::string sql =
            " SELECT device.pkid, device.name, device.description, numplan.dnorpattern, devicenumplanmap.numplanindex, "
            "numplan.fkroutepartition,  (SELECT name from routepartition where routepartition.pkid = "
            "numplan.fkroutepartition) as routepartitionname  FROM device, numplan, devicenumplanmap  WHERE "
            "device.pkid = devicenumplanmap.fkdevice AND numplan.pkid = devicenumplanmap.fknumplan AND "
            "numplan.dnorpattern = " +
            common::SQLQuoted(directoryNumber) +
            " AND device.tkmodel in ( SELECT tkmodel from ProductSupportsFeature where tkSupportsFeature  = 15 )"
            " AND device.tkproduct in ( SELECT tkproduct from ProductSupportsFeature where tkSupportsFeature  = 15 )";
        // The partition chooses only the order.
        if (!partitionId.empty() && partitionId != "<None>")
            sql += " ORDER BY routepartitionname, devicenumplanmap.numplanindex, device.description, device.name";
        else
            sql += " ORDER BY devicenumplanmap.numplanindex, device.description, device.name";
        list = QueryList(sql, errorCode, resultText);
        CountLine("FindRecordsByDNMatch", list.get());
    } catch (...) {
        ErrorLine("FindRecordsByDNMatch");
    }
    return list;
}

std::unique_ptr<TZelkRecordList> TQuarnZelk::FetchDeviceNamesAssociatedToUser(const std::string& userName,
                                                                              int32_t& errorCode,
                                                                              std::string& resultText)
{
    std::unique_ptr<TZelkRecordList> list;
    try {
        common::FireEvent(OnZelkDebugEvent,
                          "\"TquarnZelk.FetchDeviceNamesAssociatedToUser\",UserName:" + userName + "\"");
        // A blank name returns null without touching errorCode or resultText, so these still hold
        // what the caller put in.
        if (Trimmed(userName).empty()) return nullptr;
        // The joins go through the line mapping: a device with two lines gives two rows, and one
        // without a line gives none. The Ex variant queries the device table alone and so has
        // neither effect.
        const std::string sql =
            " SELECT device.pkid, device.name, device.description, numplan.DNOrPattern, devicenumplanmap.numplanindex, "
            "numplan.fkroutepartition  FROM device, enduser, enduserdevicemap, DeviceNumPlanMap, numplan  WHERE "
            "enduser.userid=" +
            common::SQLQuoted(userName) +
            "  AND enduser.pkid=enduserdevicemap.fkenduser  AND device.pkid=enduserdevicemap.fkdevice   AND "
            "numplan.pkid = DeviceNumPlanMap.fkNumPlan  AND device.pkid = DeviceNumPlanMap.fkDevice ";
        list = QueryList(sql, errorCode, resultText);
        CountLine("FetchDeviceNamesAssociatedToUser", list.get());
    } catch (...) {
        ErrorLine("FetchDeviceNamesAssociatedToUser");
    }
    return list;
}

// Works in two requests: getUser supplies the names of the user's devices, then a query fetches
// the device rows for those names. The code and text returned are those of the last request sent.
std::unique_ptr<TZelkRecordList> TQuarnZelk::FetchDeviceNamesAssociatedToUserEx(const std::string& userName,
                                                                                int32_t& errorCode,
                                                                                std::string& resultText)
{
    std::unique_ptr<TZelkRecordList> list;
    try {
        Debug({"TquarnZelk.FetchDeviceNamesAssociatedToUserEx", "UserName:" + userName});
        if (Trimmed(userName).empty()) return nullptr;
        std::string response;
        PostRequest(common::SoapEnvelope("getUser", "userid", userName), errorCode, response, resultText);
        std::vector<std::string> names;
        if (errorCode == 0) {
            // A user without this element gets null with errorCode 0, so null alone does not mean
            // failure here.
            if (response.find("<associatedDevices>") == std::string::npos) {
                Debug({"TquarnZelk.FetchDeviceNamesAssociatedToUserEx", "FetchDeviceNames",
                       "No Devices Association Exist"});
                return nullptr;
            }
            pugi::xml_document document;
            const pugi::xml_parse_result parsed = document.load_buffer(response.data(), response.size());
            if (!parsed) throw std::runtime_error(std::string("answer is no XML: ") + parsed.description());
            // Finds device elements at any depth and takes their text with XML escapes already
            // resolved, so the names can be quoted for SQL as they are. An element without text
            // gives an empty name.
            for (const pugi::xpath_node& device : document.select_nodes("//device"))
                names.push_back(device.node().first_child().value());
        }
        Debug({"TquarnZelk.FetchDeviceNamesAssociatedToUserEx", "FetchDeviceNames",
               "AssociatedDevicesCount:" + std::to_string(names.size())});
        // After a failed getUser the names are empty too, so no query is sent and the first error
        // reaches the caller.
        if (!names.empty())
            list = QueryList(" SELECT device.pkid, device.name, device.description  FROM device  WHERE device.name IN (" +
                                 QuotedList(names) + " )",
                             errorCode, resultText);
        CountLine("FetchDeviceNamesAssociatedToUserEx", list.get());
    } catch (...) {
        ErrorLine("FetchDeviceNamesAssociatedToUserEx");
    }
    return list;
}

void TQuarnZelk::UpdateDevicestoUserEx(const std::string& userName, const std::vector<std::string>& deviceNames,
                                       int32_t& errorCode, std::string& resultText)
{
    try {
        Debug({"TquarnZelk.UpdateDevicestoUserEx", "UserName:" + userName,
               "DevicesCount:" + std::to_string(deviceNames.size())});
        // Nothing is sent for a blank name, and errorCode and resultText stay as the caller left
        // them.
        if (Trimmed(userName).empty()) return;
        // The request carries the given names as one list, not as additions or removals. Empty
        // names are left out, and an empty vector still sends the associatedDevices element, with
        // nothing in it.
        const std::string request = common::SoapEnvelope("updateUser", [&](pugi::xml_node node) {
            // Values are added as text nodes, so pugixml escapes characters such as an ampersand
            // when it writes the request.
            node.append_child("userid").append_child(pugi::node_pcdata).set_value(userName.c_str());
            pugi::xml_node devices = node.append_child("associatedDevices");
            for (const std::string& name : deviceNames)
                if (!name.empty()) devices.append_child("device").append_child(pugi::node_pcdata).set_value(name.c_str());
        });
        PostRequest(request, errorCode, FResponse, resultText);
        Debug({"TquarnZelk.UpdateDevicestoUserEx", "FResponse: " + common::TraceText(FResponse)});
    } catch (...) {
        ErrorLine("UpdateDevicestoUserEx");
    }
}

void TQuarnZelk::RemoveDevicesFromUserEx(const std::vector<std::string>& deviceIds, int32_t& errorCode,
                                         std::string& resultText)
{
    try {
        // Nothing to remove counts as success, but resultText is left untouched. Going on would
        // build an empty IN list.
        if (deviceIds.empty()) {
            Debug({"TquarnZelk.RemoveDevicesFromUserEx", "No devices to delete"});
            errorCode = 0;
            return;
        }
        Debug({"TquarnZelk.RemoveDevicesFromUserEx", "DevicesList:" + std::to_string(deviceIds.size())});
        // Deletes mappings of the stored profile id alone, so a probe must have found that id
        // first. The values are compared with fkdevice and must be device pkids, unlike the names
        // UpdateDevicestoUserEx takes.
        PostSql("executeSQLUpdate",
                " DELETE FROM enduserdevicemap WHERE fkenduser=" + common::SQLQuoted(fDVNProfileId) +
                    " AND fkdevice IN (" + QuotedList(deviceIds) + " )",
                errorCode, FResponse, resultText);
        Debug({"TquarnZelk.RemoveDevicesFromUserEx", "FResponse: " + common::TraceText(FResponse)});
    } catch (...) {
        ErrorLine("RemoveDevicesFromUserEx");
    }
}

void TQuarnZelk::UpdateSingleDeviceToUserEx(const std::string& deviceId, uint8_t actionType, int32_t& errorCode,
                                            std::string& resultText)
{
    try {
        Debug({"TquarnZelk.UpdateSingleDeviceToUserEx", "DeviceId:" + deviceId,
               "ActionType:" + std::to_string(actionType)});
        // Returns before any request, leaving errorCode and resultText unchanged; the trace line
        // is the sole sign that nothing was done.
        if (deviceId.empty() || actionType == 0) {
            Debug({"TquarnZelk.UpdateSingleDeviceToUserEx.Failed", "DeviceId:" + deviceId, "ActionType:datNone"});
            return;
        }
        UpdateDeviceToDVNProfile(deviceId, actionType, errorCode, resultText);
    } catch (...) {
        ErrorLine("UpdateSingleDeviceToUserEx");
    }
}

// Adds or removes one mapping between the stored profile id and a device, given by its pkid. It
// relies on the profile id found by the last successful lookup in GetOSType.
void TQuarnZelk::UpdateDeviceToDVNProfile(const std::string& deviceId, uint8_t actionType, int32_t& errorCode,
                                          std::string& resultText)
{
    try {
        Debug({"TquarnZelk.UpdateDeviceToDVNProfile", "DeviceId:" + deviceId,
               "ActionType:" + std::to_string(actionType)});
        std::string sql;
        // Actions 1 and 2 build the same INSERT, and 3 deletes. No check for an existing mapping
        // is made here, so adding a pair twice is left for the PBX to answer.
        if (actionType == 1 || actionType == 2)
            sql = " INSERT INTO enduserdevicemap  (fkenduser, fkdevice, defaultprofile, description, tkuserassociation)"
                  " VALUES (" +
                  common::SQLQuoted(fDVNProfileId) + ", " + common::SQLQuoted(deviceId) +
                  ", 'f', 'TSP USER DEVICE' , 1)";
        else if (actionType == 3)
            sql = " DELETE FROM enduserdevicemap  WHERE fkenduser = " + common::SQLQuoted(fDVNProfileId) +
                  " AND fkdevice = " + common::SQLQuoted(deviceId);
        PostSql("executeSQLUpdate", sql, errorCode, FResponse, resultText);
        Debug({"TquarnZelk.UpdateDeviceToDVNProfile", "FResponse: " + common::TraceText(FResponse)});
    } catch (...) {
        ErrorLine("UpdateDeviceToDVNProfile");
    }
}

// An unknown partition gives an empty list with errorCode 0, and a failed query gives null. To
// accept a partition, the caller must therefore check that the list holds a row.
std::unique_ptr<TZelkRecordList> TQuarnZelk::ValidatePartition(const std::string& partitionId, int32_t& errorCode,
                                                               std::string& resultText)
{
    std::unique_ptr<TZelkRecordList> list;
    try {
        Debug({"TquarnZelk.ValidatePartition", "PartitionId:" + partitionId});
        list = QueryList(" select pkid, name from routepartition where pkid = " + common::SQLQuoted(partitionId),
                         errorCode, resultText);
        CountLine("ValidatePartition", list.get());
    } catch (...) {
        ErrorLine("ValidatePartition");
    }
    return list;
}

}  // namespace dirsync
