/*
 * Talks SOAP over HTTPS to a phone system's administration interface, wrapping SQL text or named
 * requests in envelopes and turning the XML replies into strings, lists and structures. Query
 * methods build SQL, which Query or Update wraps; PostRequest sends it and may switch between two
 * interface paths; row helpers and tag searches then read the answer. Failures and progress go out
 * through the event callbacks, so callers mostly see an empty string, null or false. State kept
 * between calls includes the last reply and fault, the platform and version found, the path in use
 * and the template line.
 */
#include "admin/devicesync/zelk/TZelk.h"
#include "admin/devicesync/zelk/ZelkText.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <pugixml.hpp>

#include "common/SQLText.h"
#include "common/platform/TRegistry.h"

namespace admin {

namespace {

using zelk::text::Trim;
using zelk::text::Lower;
using zelk::text::Message;

// An empty part is found in every text. Callers for whom an empty value means "unknown" must test
// for it first, as PostOnce and PostRequest do with registryHeader_.
bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Compares without regard to case. The sizes are compared first because the three-iterator
// std::equal would otherwise read past the end of a shorter b.
bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts are needed because tolower is undefined for negative values, which a
               // plain char above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The quoted SQL literals of the non-empty values, joined by commas.
std::string QuotedList(const std::vector<std::string>& values)
{
    std::string list;
    for (const std::string& value : values) {
        // A list holding nothing but empty strings therefore gives an empty result, which the
        // callers test for before they build an IN () condition that would have nothing in it.
        if (value.empty()) continue;
        // The test looks at the text built so far, not at the position, so a skipped first value
        // leaves no leading comma: "", "a", "b" gives two literals and one comma.
        if (!list.empty()) list += ",";
        list += common::SQLQuoted(value);
    }
    return list;
}

// The rows of an SQL reply, or false when the document element has no
// children or the reply is no XML.
bool LoadRows(const std::string& reply, pugi::xml_document& document, std::vector<pugi::xml_node>& rows)
{
    // The nodes put into rows are handles into document, so the caller must keep document alive
    // for as long as it uses them.
    if (!document.load_string(reply.c_str())) return false;
    pugi::xml_node root = document.document_element();
    if (!root || !root.first_child()) return false;
    // The search covers the whole document, however deep the rows lie. A reply with content but no
    // row still returns true and leaves rows empty, which callers must tell apart from false.
    for (const pugi::xpath_node& node : root.select_nodes("//row")) rows.push_back(node.node());
    return true;
}

// The text of a row's column by position (0 the first).
std::string Column(pugi::xml_node row, size_t index)
{
    size_t at = 0;
    // Positions count child nodes of whatever kind. With its default options pugixml drops
    // whitespace between elements, so an indented reply does not shift the columns. A position
    // past the last child gives an empty string.
    for (pugi::xml_node child = row.first_child(); child; child = child.next_sibling(), ++at)
        if (at == index) return child.type() == pugi::node_element ? child.text().get() : child.value();
    return {};
}

}  // namespace

// --- MAC address -----------------------------------------------------------

std::vector<TInterfaceAddress> LocalInterfaces()
{
    std::vector<TInterfaceAddress> list;
    ifaddrs* all = nullptr;
    // A failed call is not reported; it looks like a machine without interfaces, and MACAddressOf
    // then finds no address.
    if (getifaddrs(&all) != 0) return list;
    for (ifaddrs* at = all; at; at = at->ifa_next) {
        // The system lists an interface once per address family, and an entry may have no address
        // at all. The AF_PACKET entries are the ones that carry the hardware address.
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_PACKET || !at->ifa_name) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(at->ifa_addr);
        TInterfaceAddress item;
        item.Name = at->ifa_name;
        item.Loopback = (at->ifa_flags & IFF_LOOPBACK) != 0;
        // The length comes from the entry while the array has a fixed size, so the smaller of the
        // two keeps the copy inside the array.
        const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
        item.Hardware.assign(link->sll_addr, link->sll_addr + length);
        list.push_back(std::move(item));
    }
    // This releases the whole chain at once, including the names and addresses the entries point
    // to, so it has to come after the last use of them.
    freeifaddrs(all);
    return list;
}

// Gives the first usable hardware address as twelve upper-case hex digits without separators, or
// an empty string when no interface qualifies. The list is taken by value because it gets sorted
// here.
std::string MACAddressOf(std::vector<TInterfaceAddress> interfaces)
{
    // Sorting by name makes the choice independent of the order in which the system lists the
    // interfaces. The order is that of plain text, so eth10 comes before eth2.
    std::sort(interfaces.begin(), interfaces.end(),
              [](const TInterfaceAddress& a, const TInterfaceAddress& b) { return a.Name < b.Name; });
    for (const TInterfaceAddress& item : interfaces) {
        // Loopback entries and addresses shorter than six bytes are passed over; the six digit
        // pairs below could not be filled from the latter.
        if (item.Loopback || item.Hardware.size() < 6) continue;
        // An address of zeros identifies no machine, and using it would give different machines
        // the same mark.
        if (std::all_of(item.Hardware.begin(), item.Hardware.end(), [](uint8_t b) { return b == 0; })) continue;
        std::string text;
        for (size_t i = 0; i < 6; ++i) {
            // Two digits and the terminating zero. A small byte keeps its leading zero, so 10
            // becomes 0A and the text stays twelve characters long.
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", item.Hardware[i]);
            text += digits;
        }
        return text;
    }
    return {};
}

// Turns an exception into an empty address. The rest of the class reads that as "no mark of our
// own": OwnMarkLike returns nothing and the queries for own devices are not sent.
std::string GetLocalMACAddress()
{
    try {
        return MACAddressOf(LocalInterfaces());
    } catch (...) {
        return {};
    }
}

// --- construction and settings ---------------------------------------------

TZelk::TZelk(std::string server, int32_t port, std::string userName, std::string password, int32_t timeOut,
             int32_t searchCount, TZelkDebugEvent debug, const std::string* macAddress)
    : OnZelkDebug(std::move(debug))
{
    // Nothing thrown in this body leaves the constructor. An object whose setup failed still
    // exists, with created_ false.
    try {
        // This trace has to come before the assignments below, which move server and userName away
        // and leave them unspecified.
        Debug("Initializing Component with, Server:" + server + ", Port:" + std::to_string(port) +
              ", UserName:" + userName);
        userName_ = std::move(userName);
        server_ = std::move(server);
        port_ = port;
        timeOut_ = timeOut;
        searchCount_ = searchCount;
        // connectionPassword_ is the copy PostOnce hands to the transport.
        connectionPassword_ = std::move(password);
        // A null pointer asks for the machine's own address. A given string is taken as it is,
        // even when empty, so a caller can also choose to have no address.
        localMACAddress_ = macAddress ? *macAddress : GetLocalMACAddress();
        // Has to run before the next two lines, because it sets platformWord_ and interfacePath_,
        // from which they derive the component and the URL.
        ReadRegistry();
        // The word must be exactly LINUX. Anything else, an empty word included, selects the
        // Windows component.
        versionComponent_ = platformWord_ == "LINUX" ? zelk::kLinuxComponent : zelk::kWindowsComponent;
        // url_ is the form used for traces and for testing which path is active. It has no port;
        // PostOnce puts together the URL that is really called.
        url_ = "https://" + server_ + interfacePath_;
        created_ = true;
    } catch (...) {
        const std::string message = Message(std::current_exception());
        created_ = false;
        Debug("TZelk.Create..EXCEPTION -> " + message);
        Error("9000", "Exception in Zelk Component" + message);
    }
}

TZelk::~TZelk()
{
    Debug("TZelk.Destroy..Destroying Critical Section");
}

// Points the object at another server and drops what was learned from the former one: the version,
// the template device with its reference, and the template line. No request is sent here.
void TZelk::SetServer(const std::string& server)
{
    try {
        server_ = server;
        // An empty version makes CheckDVNVersion ask the new server the next time a version is
        // needed.
        dvnVersion_.clear();
        templateDevice_.reset();
        templateLine_.reset();
        templateDeviceRef_.clear();
        // The path starts again from the Linux header, not from the header read from the registry.
        // url_ is rebuilt from it on the next line, since the two must agree.
        interfacePath_ = zelk::kLinuxHeader;
        url_ = "https://" + server_ + interfacePath_;
    } catch (...) {
        Debug("TZelk.SetServer..EXCEPTION -> " + Message(std::current_exception()));
    }
}

// The number is stored unchecked; PostOnce replaces one outside 1 to 65535 with 443 when it posts.
void TZelk::SetPort(int32_t port)
{
    port_ = port;
}

void TZelk::SetUserName(const std::string& userName)
{
    userName_ = userName;
}

// Takes effect with the next post, because PostOnce fills its settings anew each time.
void TZelk::SetPassword(const std::string& password)
{
    password_ = password;
    connectionPassword_ = password;
}

// --- events ----------------------------------------------------------------

void TZelk::Debug(const std::string& text) const
{
    // Without a handler the text is not even passed through TraceText.
    if (OnZelkDebug) OnZelkDebug(common::TraceText(text));
}

// Must be called from inside a catch block: std::current_exception() gives a null pointer anywhere
// else, and there would be no message to show.
void TZelk::DebugException(const std::string& name) const
{
    Debug(name + "..EXCEPTION -> " + Message(std::current_exception()));
}

void TZelk::Error(const std::string& code, const std::string& text, const std::string& data) const
{
    if (OnZelkError) OnZelkError(code, text, data);
}

// The handler gets the caller's own object, not a copy. Methods that also return a list therefore
// put a separate copy of it into the response.
void TZelk::Respond(TZelkResponse& response) const
{
    if (OnZelkResponse) OnZelkResponse(response);
}

// Sends a response that holds nothing but its code. Execute, Update and SetOSType use it to
// announce that a reply has arrived.
void TZelk::RespondCode(const char* code)
{
    TZelkResponse response;
    response.ResponseCode = code;
    Respond(response);
}

// --- posting ---------------------------------------------------------------

std::string TZelk::ReadCaFile() const
{
    // The setting is read again for every post, so a changed CA file is picked up without building
    // a new object. If the key cannot be opened the name stays empty.
    common::TRegistry registry;
    std::string caFile;
    if (registry.OpenKey(zelk::kServerDefaultsKey, false)) registry.ReadString("PBX SOAP CA File", caFile);
    return caFile;
}

// Stores the path and platform word that belong to versionComponent_. PostOnce calls it after a
// successful post when the header remembered from the registry is empty or not the one in use.
void TZelk::WriteRegistryBack()
{
    const bool linux = versionComponent_ == zelk::kLinuxComponent;
    const std::string header = linux ? zelk::kLinuxHeader : zelk::kWindowsHeader;
    common::TRegistry registry;
    if (!registry.OpenKey(zelk::kDefaultsKey, true)) return;
    // registryHeader_ follows only when both values were written. After a failed write it keeps
    // its old value, so the test in PostOnce stays true and the next successful post tries again.
    if (registry.WriteString("ZelkHeader", header) && registry.WriteString("DVNPlatform", linux ? "LINUX" : "WINDOWS"))
        registryHeader_ = header;
}

// Makes one HTTP exchange. Success returns the body; a failure raises an Error event and returns
// an empty string. A 404 is the exception: it sets notFound and raises no event, because
// PostRequest may still try the other path.
std::string TZelk::PostOnce(const std::string& request, bool& notFound)
{
    notFound = false;
    common::TSoapPostSettings settings;
    // The URL the component shows carries no port; the connection gets it
    // (0 and 443 alike: the HTTPS default).
    const int32_t port = port_ > 0 && port_ <= 65535 ? port_ : 443;
    // Built from server_ and interfacePath_, not from url_, so whoever changes the path must
    // change both. For the port, 8443 is used as given while 0 or 70000 becomes 443.
    settings.Url = "https://" + server_ + ":" + std::to_string(port) + interfacePath_;
    settings.UserName = userName_;
    settings.Password = connectionPassword_;
    settings.TimeOutMs = timeOut_;
    settings.CaFile = ReadCaFile();
    settings.MaxRedirects = 15;
    const common::TSoapOutcome outcome = common::TSoapTransport::Post(settings, request);
    if (outcome.Success()) {
        Debug("TZelk.PostRequest.. Message Reply:" + outcome.Body);
        // True after a switch of path that worked, or when nothing was remembered. The emptiness
        // test is needed because Contains finds an empty text everywhere.
        if (registryHeader_.empty() || !Contains(url_, registryHeader_)) WriteRegistryBack();
        return outcome.Body;
    }
    std::string message;
    switch (outcome.Failure) {
    case common::TSoapFailure::None: {
        // A final status other than success: its status line, whatever the
        // protocol version the connection spoke.
        const size_t blank = outcome.StatusLine.find(' ');
        // The line is rebuilt with a fixed protocol so that the table below can match it: "HTTP/2
        // 404" becomes "HTTP/1.1 404". Without a blank in the status line the number alone is
        // used, so status 404 gives the same text.
        message = "HTTP/1.1" + (blank == std::string::npos ? " " + std::to_string(outcome.Status)
                                                            : outcome.StatusLine.substr(blank));
        break;
    }
    case common::TSoapFailure::Refused: message = "Connection refused"; break;
    case common::TSoapFailure::ConnectTimeout: message = "Connect timed out"; break;
    case common::TSoapFailure::ReadTimeout: message = "Read Timeout"; break;
    case common::TSoapFailure::SocketError: message = "Socket Error"; break;
    // These two have no fixed wording. The transport's own detail is used and is still compared
    // with the table.
    case common::TSoapFailure::TooLarge:
    case common::TSoapFailure::Other: message = outcome.Detail; break;
    }
    // An answer with another status is a failed post whatever its body
    // holds: a fault in it is not read, and the last fault stays as it was.
    Debug("TZelk.PostRequest..EXCEPTION -> " + message);
    // Pairs a piece of the message with the code reported for it. The row without a code marks the
    // 404, which is left for PostRequest to handle.
    static const struct {
        const char* Text;
        const char* Code;
    } kTable[] = {
        {"HTTP/1.1 503 Service Unavailable", "9400"},
        {"Read Timeout", "9755"},
        {"HTTP/1.1 403 Access to the requested resource has been denied", "9550"},
        {"HTTP/1.1 401 Unauthorized", "9500"},
        {"HTTP/1.1 404", nullptr},
        {"Connection refused", "9750"},
        {"Socket Error", "9700"},
        {"Connect timed out", "10000"},
    };
    // The first row whose text occurs anywhere in the message decides. The 503, 403 and 401 rows
    // include their reason phrases, so the same status with other wording goes on to the general
    // code below.
    for (const auto& row : kTable) {
        if (!Contains(message, row.Text)) continue;
        if (!row.Code) {
            notFound = true;
            return {};
        }
        // The event carries the short text from the table; the full message has already gone to
        // the debug trace.
        Error(row.Code, row.Text);
        return {};
    }
    // Whatever the table does not know is reported under the general code together with its full
    // message.
    Error("9000", message);
    return {};
}

// Posts the request and, on a 404, changes to the other interface path and posts again. An empty
// result means the failure has already been reported through the Error event.
std::string TZelk::PostRequest(const std::string& request)
{
    try {
        Debug("TZelk.PostRequest.. Posting request at: " + url_);
        bool notFound = false;
        std::string reply = PostOnce(request, notFound);
        if (!notFound) return reply;
        // This is what ends the retries. The first 404 finds the remembered header in the URL and
        // switches; after that the URL no longer holds it, and a second 404 is reported. It relies
        // on neither path being part of the other.
        if (registryHeader_.empty() || !Contains(url_, registryHeader_)) {
            Error("9555", "HTTP/1.1 404");
            return {};
        }
        if (Contains(url_, zelk::kWindowsHeader)) {
            // Path and component change together. If the second attempt succeeds,
            // WriteRegistryBack derives what it stores from versionComponent_, so a mismatch would
            // save the wrong path.
            interfacePath_ = zelk::kLinuxHeader;
            versionComponent_ = zelk::kLinuxComponent;
        } else if (Contains(url_, zelk::kLinuxHeader)) {
            interfacePath_ = zelk::kWindowsHeader;
            versionComponent_ = zelk::kWindowsComponent;
        } else {
            // A remembered header that is neither of the two known paths is given up in favour of
            // the Linux one.
            interfacePath_ = zelk::kLinuxHeader;
            versionComponent_ = zelk::kLinuxComponent;
        }
        // Has to be rebuilt before the call below, which tests url_ to see whether a switch has
        // already been made.
        url_ = "https://" + server_ + interfacePath_;
        return PostRequest(request);
    } catch (...) {
        Debug("TZelk.PostRequest..EXCEPTION -> " + Message(std::current_exception()));
        Error("9000", Message(std::current_exception()));
        return {};
    }
}

// Keeps the fault's code and text as the last error and traces them, but raises no Error event.
// InserDeviceToUserDeviceList uses it directly because one particular fault is acceptable there.
void TZelk::NoteFault(const std::string& prefix, const std::string& reply)
{
    lastErrorCode_ = ParseFErrorCodeInXML(reply);
    lastErrorDesc_ = ParseFErrorDescInXML(reply);
    Debug(prefix + "An Error Occured while Executing Zelk Command :- " + lastErrorCode_ + ":" + lastErrorDesc_);
}

// Keeps the fault and raises the Error event in either case; trace decides only whether the debug
// text is written as well.
void TZelk::RecordFault(const std::string& label, const std::string& reply, bool trace)
{
    if (trace) {
        NoteFault("TZelk." + label + " .. ", reply);
    } else {
        lastErrorCode_ = ParseFErrorCodeInXML(reply);
        lastErrorDesc_ = ParseFErrorDescInXML(reply);
    }
    Error(lastErrorCode_, lastErrorDesc_);
}

// Sends an envelope and returns the reply only if it holds no SOAP fault. An empty result covers
// both a failed post and a fault, each already reported, so callers just stop.
std::string TZelk::Execute(const std::string& label, const std::string& envelope, bool faultTrace)
{
    Debug("TZelk." + label + " .. EXECUTING Zelk Command:");
    Debug(envelope);
    // lastReply_ is replaced by every post: it becomes empty after a failed one and keeps the
    // fault's XML after a fault. Later code that copies it into a response gets the answer to the
    // most recent request.
    lastReply_ = PostRequest(envelope);
    if (lastReply_.empty()) return {};
    // Sent before the fault check, so the handler hears of a fault reply too.
    RespondCode(zelk::kResponseInternal);
    if (common::HasSoapFault(lastReply_)) {
        RecordFault(label, lastReply_, faultTrace);
        return {};
    }
    return lastReply_;
}

// Wraps the SQL as a query and runs it through Execute. Passing false for faultTrace silences the
// debug line about a fault, not the Error event.
std::string TZelk::Query(const std::string& label, const std::string& sql, bool faultTrace)
{
    return Execute(label, common::SoapEnvelope("executeSQLQuery", "sql", sql), faultTrace);
}

// --- parsers ---------------------------------------------------------------

std::string TZelk::ParseFErrorCodeInXML(const std::string& reply)
{
    if (Trim(reply).empty()) return {};
    // The plain tag is tried only when the prefixed opening tag does not occur, so a reply holding
    // both is read from the prefixed one. ParseFErrorDescInXML follows the same order.
    if (Contains(reply, "<zelk:code>")) return common::TextBetween(reply, "<zelk:code>", "</zelk:code>");
    return common::TextBetween(reply, "<code>", "</code>");
}

std::string TZelk::ParseFErrorDescInXML(const std::string& reply)
{
    if (Trim(reply).empty()) return {};
    if (Contains(reply, "<zelk:message>")) return common::TextBetween(reply, "<zelk:message>", "</zelk:message>");
    return common::TextBetween(reply, "<message>", "</message>");
}

std::string TZelk::ParseReturnValueInXML(const std::string& reply)
{
    return common::TextBetween(reply, "<return>", "</return>");
}

// Looks for the literal tag, so case matters and an element with attributes is not found. In a
// reply with several rows this suits only callers that need a single value.
std::string TZelk::ParseTAGValue(const std::string& tag, const std::string& reply)
{
    // The element's text as the PBX meant it: its entities decoded, so that a
    // value read here and written into another request is escaped once only.
    const std::string raw = common::TextBetween(reply, "<" + tag + ">", "</" + tag + ">");
    // Without an ampersand there is no entity to decode, and the text can be returned without
    // parsing it.
    if (raw.find('&') == std::string::npos) return raw;
    pugi::xml_document document;
    // The wrapper gives the parser the single root element it needs, since the raw value is often
    // bare text. A&amp;B comes back as A&B.
    const std::string wrapped = "<v>" + raw + "</v>";
    if (!document.load_buffer(wrapped.data(), wrapped.size())) return raw;
    pugi::xml_node value = document.child("v");
    // A value that contains elements is returned unparsed, because text() would give just one
    // piece of it and lose the markup.
    if (value.find_child([](pugi::xml_node child) { return child.type() == pugi::node_element; })) return raw;
    return value.text().get();
}

// Collects the first column of each row. Null means that the reply could not be read or had an
// empty root; a readable reply without rows gives an empty list instead.
TZelkList<std::string> TZelk::GetRows(const std::string& reply)
{
    pugi::xml_document document;
    std::vector<pugi::xml_node> rows;
    if (!LoadRows(reply, document, rows)) return nullptr;
    auto list = std::make_unique<std::vector<std::string>>();
    for (pugi::xml_node row : rows) list->push_back(Column(row, 0));
    return list;
}

// Brings an identifier to the form used for comparing: without braces and in lower case, so {0A1B}
// becomes 0a1b. One opening and one closing brace are removed, and text without braces is just
// lowered.
std::string TZelk::FormateID(const std::string& id)
{
    if (id.empty()) return {};
    std::string text = id;
    if (size_t at = text.find('{'); at != std::string::npos) text.erase(at, 1);
    if (size_t at = text.find('}'); at != std::string::npos) text.erase(at, 1);
    return Lower(std::move(text));
}

// Finds an element by the exact text of its start tag, with uuid as its first attribute, and
// returns the identifier with its braces. FormateID, by contrast, strips them.
std::string TZelk::ParseUUIDAttribute(const std::string& element, const std::string& reply) const
{
    // Replies of major version 4 are searched with two blanks before the attribute, others with
    // one. dvnMajorVersion_ must therefore be known before replies are read with this method.
    const std::string head = "<" + element + (dvnMajorVersion_ == "4" ? "  " : " ") + "uuid=\"";
    // Including the brace in the search passes over elements whose uuid is empty.
    const size_t at = reply.find(head + "{");
    if (at == std::string::npos) return {};
    // An identifier is 36 characters long and the two braces make 38. The brace was only part of
    // the search text, not of head, so the copy begins with it.
    return reply.substr(at + head.size(), 38);
}

// --- platform and version --------------------------------------------------

void TZelk::ReadRegistry()
{
    try {
        Debug("TZelk.ReadRegistry..Reading registry values");
        common::TRegistry registry;
        if (registry.OpenKey(zelk::kDefaultsKey, true)) {
            std::string header;
            std::string platform;
            registry.ReadString("ZelkHeader", header);
            registry.ReadString("DVNPlatform", platform);
            // Both start out equal but mean different things: registryHeader_ is what the registry
            // is known to hold, interfacePath_ is what is in use. They part when PostRequest
            // switches paths, and WriteRegistryBack brings them together again.
            interfacePath_ = registryHeader_ = header;
            platformWord_ = platform;
            registry.CloseKey();
            Debug("TZelk.ReadRegistry..Found Registry Value, ZelkHeader:" + header);
            Debug("TZelk.ReadRegistry..Found Registry Value, DVNPlatform:" + platform);
        } else {
            // The default is noted as the remembered header as well; with an empty one PostRequest
            // would report a 404 at once and not try the other path.
            interfacePath_ = registryHeader_ = zelk::kLinuxHeader;
            platformWord_ = "LINUX";
            Debug("TZelk.ReadRegistry..Registry key cannot be opened, setting default values");
            Debug("TZelk.ReadRegistry..Default Registry Value, ZelkHeader:" + interfacePath_);
            Debug("TZelk.ReadRegistry..Default Registry Value, DVNPlatform:" + platformWord_);
        }
    } catch (...) {
        Debug("TZelk.ReadRegistry..EXCEPTION -> " + Message(std::current_exception()));
    }
}

namespace {
// Shared tail of the component and version queries, so that both look at the same rows. It begins
// with a blank because the select list is placed directly in front of it.
constexpr const char* kComponentFilter =
    " FROM ComponentVersion WHERE softwarecomponent IN ('dvn.exe', 'dv-ver') AND fkProcessNode IN (SELECT pkid FROM "
    "ProcessNode   WHERE NOT (name = 'EnterpriseWideData')) ";
}  // namespace

// Asks the server for its component name, from which TemplateHead chooses the SQL dialect. When
// the post fails it returns false and leaves versionComponent_ as it was.
bool TZelk::SetOSType()
{
    try {
        Debug("TZelk.SetOSType..Checking OS Version");
        const std::string envelope =
            common::SoapEnvelope("executeSQLQuery", "sql", std::string(" SELECT softwarecomponent") + kComponentFilter);
        Debug("TZelk.SetOSType .. EXECUTING Zelk Command:");
        Debug(envelope);
        lastReply_ = PostRequest(envelope);
        if (lastReply_.empty()) return false;
        RespondCode(zelk::kResponseInternal);
        bool result = false;
        if (!Trim(lastReply_).empty()) {
            result = true;
            versionComponent_ = ParseTAGValue("softwarecomponent", lastReply_);
        }
        // An answer that names no component counts as Linux, so after any reply the component is
        // filled.
        if (versionComponent_.empty()) versionComponent_ = zelk::kLinuxComponent;
        Debug("TZelk.SetOSType..OS Type:" + versionComponent_);
        return result;
    } catch (...) {
        Debug("TZelk.SetOSType..EXCEPTION -> " + Message(std::current_exception()));
        return false;
    }
}

// Reads the version and keeps its first three characters and its first one. True means that an
// answer was read, not that it held a version, which is why CheckDVNVersion looks at dvnVersion_
// itself.
bool TZelk::SetDVNVeriosn()
{
    try {
        Debug("TZelk.SetDVNVeriosn..Checking DVN Version");
        const std::string reply = Query("SetDVNVeriosn", std::string(" SELECT version") + kComponentFilter);
        if (reply.empty()) return false;  // no reply, or a fault (reported)
        if (Trim(reply).empty()) {
            Error("9650", "Dorvan Version not detected");
            Debug("TZelk.SetDVNVercion..Version not detected");
            return false;
        }
        const std::string version = ParseTAGValue("version", reply);
        // Stored even when blank, so that a version found earlier does not outlive an answer that
        // has none.
        dvnVersion_ = version;
        if (!Trim(version).empty()) {
            // For example, 6.1.3 is kept as 6.1 with the major version 6. dvnMajorVersion_ later
            // decides how the attributes and tags of getLine replies are searched.
            dvnVersion_ = version.substr(0, 3);
            dvnMajorVersion_ = version.substr(0, 1);
        }
        Debug("TZelk.SetDVNVercion..Version:" + dvnVersion_);
        return true;
    } catch (...) {
        Debug("TZelk.SetDVNVercion..EXCEPTION -> " + Message(std::current_exception()));
        return false;
    }
}

// Asks for the version only while none is known; the answer is then kept until SetServer clears
// it. Methods that depend on the version call this first.
bool TZelk::CheckDVNVersion()
{
    try {
        if (Trim(dvnVersion_).empty()) SetDVNVeriosn();
        if (Trim(dvnVersion_).empty()) {
            Error("9650", "Dorvan Version not detected");
            return false;
        }
        return true;
    } catch (...) {
        Debug("TZelk.CheckDVNVersion..EXCEPTION -> " + Message(std::current_exception()));
        return false;
    }
}

// The version query serves as the test. Unlike CheckDVNVersion it goes to the server on every
// call, so it also refreshes the stored version.
bool TZelk::TestZelkConnection()
{
    try {
        const bool ok = SetDVNVeriosn();
        Debug(ok ? "TZelk.TestZelkConnection .. Test Connection successful"
                 : "TZelk.TestZelkConnection .. Test for Connection failed");
        return ok;
    } catch (...) {
        Debug("TZelk.TestZelkConnection..EXCEPTION -> " + Message(std::current_exception()));
        return false;
    }
}

// --- queries ---------------------------------------------------------------

std::string TZelk::OwnMarkLike() const
{
    // Without an address the pattern would shrink to 'QSD-%' and match the devices of every
    // installation. Callers take the empty result as "nothing is ours" and do not query.
    if (localMACAddress_.empty()) return {};
    return common::SQLQuoted("QSD-" + localMACAddress_ + "%");
}

namespace {

// The condition must bring its own WHERE and end with AND, because the fixed join conditions
// follow it directly. Index 1 limits the result to a device's first line.
std::string LineIdSql(const std::string& condition)
{
    return " SELECT numplan.pkid  FROM numplan, device, DeviceNumPlanMap" + condition +
           " ( numplan.pkid = DeviceNumPlanMap.fkNumPlan ) AND  ( device.pkid = DeviceNumPlanMap.fkDevice )  AND "
           "(devicenumplanmap.numplanindex=1) ";
}

}  // namespace

// Gives the key of the device's first line as the server wrote it, or an empty string if there is
// none or the query failed. GetDeviceLine6x builds its request from it.
std::string TZelk::GetDeviceLineIDByPKID(const std::string& devicePkid)
{
    try {
        const std::string reply = Query("GetDeviceLineIDByPKID",
                                        LineIdSql(" WHERE ( device.pkid = " + common::SQLQuoted(devicePkid) + " ) AND "),
                                        false);
        return Contains(reply, "row") ? ParseTAGValue("pkid", reply) : std::string();
    } catch (...) {
        Debug("TZelk.GetDeviceLineIDByPKID..EXCEPTION -> " + Message(std::current_exception()));
        return {};
    }
}

std::string TZelk::GetDeviceLineID(const std::string& deviceName)
{
    try {
        const std::string reply = Query(
            "GetDeviceLineID", LineIdSql(" WHERE ( device.name = " + common::SQLQuoted(deviceName) + " ) AND "), false);
        return Contains(reply, "row") ? ParseTAGValue("pkid", reply) : std::string();
    } catch (...) {
        Debug("TZelk.GetDeviceLineID..EXCEPTION -> " + Message(std::current_exception()));
        return {};
    }
}

TZelkList<std::string> TZelk::GetDeviceLineIDs(const std::vector<std::string>& devicePkids)
{
    try {
        const std::string list = QuotedList(devicePkids);
        // Without a usable key there is nothing to ask, and the IN condition would be empty.
        if (list.empty()) return nullptr;
        const std::string reply =
            Query("TZelk.GetDeviceLineIDs", LineIdSql(" WHERE device.pkid in(" + list + ") AND "), false);
        // A reply without rows gives null here, so callers of this method need not tell an empty
        // list from a missing one.
        return Contains(reply, "row") ? GetRows(reply) : nullptr;
    } catch (...) {
        Debug("TZelk.GetDeviceLineIDs..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

std::string TZelk::GetDevicePKIDByName(const std::string& name)
{
    try {
        const std::string reply = Query(
            "GetDevicePKIDByName",
            " SELECT device.pkid AS deviceid  FROM device  WHERE device.name=" + common::SQLQuoted(name), false);
        // The tag read is the alias given in the SELECT, so the two have to change together.
        return Contains(reply, "<row>") ? ParseTAGValue("deviceid", reply) : std::string();
    } catch (...) {
        Debug("TZelk.GetDevicePKIDByName..EXCEPTION -> " + Message(std::current_exception()));
        return {};
    }
}

std::string TZelk::GetDeviceNameByPkID(const std::string& pkid)
{
    try {
        const std::string reply =
            Query("GetDeviceNameByPkID", " SELECT name  FROM device  WHERE device.pkid =" + common::SQLQuoted(pkid));
        std::string name;
        if (Contains(reply, "<row>")) name = ParseTAGValue("name", reply);
        Debug(Trim(name).empty() ? "TZelk.GetDeviceNameByPkID .. Device not Found"
                                 : "TZelk.GetDeviceNameByPkID .. Device Name:" + name);
        return name;
    } catch (...) {
        Debug("TZelk.GetDeviceNameByPkID..EXCEPTION -> " + Message(std::current_exception()));
        return {};
    }
}

std::string TZelk::GetDeviceDescByName(const std::string& name)
{
    try {
        const std::string reply = Query(
            "GetDeviceDescByName",
            " SELECT device.description AS description  FROM device  WHERE device.name=" + common::SQLQuoted(name),
            false);
        // An empty result does not tell a missing device from one whose description is empty.
        return Contains(reply, "<row>") ? ParseTAGValue("description", reply) : std::string();
    } catch (...) {
        Debug("TZelk.GetDeviceDescByName..EXCEPTION -> " + Message(std::current_exception()));
        return {};
    }
}

TZelkList<std::string> TZelk::GetDeviceNamesFromIDs(const std::vector<std::string>* devicePkids)
{
    try {
        // A null pointer, an empty list and a list of empty strings all end up the same way: no
        // query and a null result. AssociateDevicesToUsers43 relies on this when it could not
        // gather any keys.
        const std::string list = devicePkids ? QuotedList(*devicePkids) : std::string();
        if (list.empty()) {
            Debug("TZelk.GetDeviceNamesFromIDs .. No Devices provided in Device List, exiting");
            return nullptr;
        }
        const std::string reply =
            Query("GetDeviceNamesFromIDs", " SELECT device.name  FROM device  WHERE pkid in ( " + list + ")");
        return reply.empty() ? nullptr : GetRows(reply);
    } catch (...) {
        Debug("TZelk.GetDeviceNamesFromIDs..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

std::string TZelk::GetLineIDbyDNandRP(const std::string& directoryNumber, const std::string& partitionPkid)
{
    try {
        std::string sql = " SELECT pkid  FROM numplan  WHERE dnorpattern=" + common::SQLQuoted(directoryNumber);
        // A line without a partition holds NULL, which no equality test matches, so an empty
        // partition needs its own condition.
        sql += partitionPkid.empty() ? " AND fkroutepartition is null "
                                     : " AND fkroutepartition =" + common::SQLQuoted(partitionPkid);
        const std::string reply = Query("GetLineIDbyDNandRP", sql, false);
        return Contains(reply, "<row>") ? ParseTAGValue("pkid", reply) : std::string();
    } catch (...) {
        Debug("TZelk.GetLineIDbyDNandRP..EXCEPTION -> " + Message(std::current_exception()));
        return {};
    }
}

std::string TZelk::GetDeviceNameAndLineRoutePartitionXML(const std::string& directoryNumber)
{
    try {
        const std::string sql =
            " SELECT device.pkid, device.name AS devicename, device.description AS devicedescription, numplan.pkid AS "
            "pknumplan ,numplan.fkroutepartition AS fkroutepartition,  (SELECT     name  FROM          routepartition "
            " WHERE      pkid = numplan.fkroutepartition) AS routepartitionname  FROM device, DeviceNumPlanMap, "
            "numplan  WHERE ( numplan.DNOrPattern = " +
            common::SQLQuoted(directoryNumber) +
            " ) AND ( numplan.pkid = DeviceNumPlanMap.fkNumPlan ) AND ( device.pkid = DeviceNumPlanMap.fkDevice ) AND "
            "(devicenumplanmap.numplanindex=1) ORDER BY device.name ";
        const std::string reply = Query("GetDeviceNameAndLineRoutePartitionXML", sql, false);
        // The reply is handed on as XML, not split into rows, because the caller is to read the
        // columns itself. It is empty when there is no row.
        return Contains(reply, "row") ? reply : std::string();
    } catch (...) {
        Debug("TZelk.GetDeviceNameAndLineRoutePartitionXML..EXCEPTION -> " + Message(std::current_exception()));
        return {};
    }
}

TZelkList<TRoutePartition> TZelk::GetRoutePartition()
{
    try {
        const std::string reply = Query("GetRoutePartition", " SELECT pkid, name, description FROM routepartition ");
        TZelkList<TRoutePartition> list;
        if (!reply.empty()) {
            pugi::xml_document document;
            std::vector<pugi::xml_node> rows;
            // No rows at all gives null rather than an empty list, so a list that is returned has
            // at least one partition.
            if (LoadRows(reply, document, rows) && !rows.empty()) {
                list = std::make_unique<std::vector<TRoutePartition>>();
                for (pugi::xml_node row : rows)
                    list->push_back({FormateID(Column(row, 0)), Column(row, 1), Column(row, 2), {}});
            }
        }
        Debug(list ? "TZelk.GetRoutePartition .. Total Partitions Found:" + std::to_string(list->size())
                   : "TZelk.GetRoutePartition .. No Partition(s) Found");
        return list;
    } catch (...) {
        Debug("TZelk.GetRoutePartition..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

// Reads the nine columns by position, so both SELECT texts used for it must keep their columns in
// this order. The three identifiers are stripped of braces and lowered; the other columns are
// taken as they come.
TZelkList<TDeviceLinesProps> TZelk::RowsForGetLinesBy(const std::string& reply) const
{
    try {
        pugi::xml_document document;
        std::vector<pugi::xml_node> rows;
        if (!LoadRows(reply, document, rows)) return nullptr;
        auto list = std::make_unique<std::vector<TDeviceLinesProps>>();
        for (pugi::xml_node row : rows) {
            TDeviceLinesProps line;
            line.DeviceName = Column(row, 0);
            line.DeviceDescription = Column(row, 1);
            line.DirectoryNumber = Column(row, 2);
            line.LineIndex = Column(row, 3);
            line.PartitionID = FormateID(Column(row, 4));
            line.CSSID = FormateID(Column(row, 5));
            line.PartitionName = Column(row, 6);
            line.CSSName = Column(row, 7);
            line.DeviceID = FormateID(Column(row, 8));
            list->push_back(std::move(line));
        }
        return list;
    } catch (...) {
        Debug("GetRowsForGetLinesBy..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

// Turns rows of device key, number and partition into a list ordered by number. Each entry holds
// the number twice: once as the key for searching and once inside the device.
TZelkList<TDirectoryNumberDevice> TZelk::SortedRowsForGetLinesBy(const std::string& reply) const
{
    try {
        pugi::xml_document document;
        std::vector<pugi::xml_node> rows;
        if (!LoadRows(reply, document, rows)) return nullptr;
        auto list = std::make_unique<std::vector<TDirectoryNumberDevice>>();
        for (pugi::xml_node row : rows) {
            TDevice device{FormateID(Column(row, 0)), Column(row, 1), FormateID(Column(row, 2))};
            list->push_back({device.DirectoryNumber, device});
        }
        // The sort ignores case, and being stable it leaves devices that share a number in the
        // order the server sent them.
        std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) {
            return Lower(a.DirectoryNumber) < Lower(b.DirectoryNumber);
        });
        return list;
    } catch (...) {
        Debug("GetSortedRowsForGetLinesBy..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

namespace {
// RowsForGetLinesBy reads the result by position, so a column added, removed or moved here shifts
// the fields there. The FROM list ends with a blank because the WHERE follows it directly.
constexpr const char* kLinesSelect =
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
    "        WHERE pkid = numplan.fkcallingsearchspace_sharedlineappear) AS CallingSearchSpaceName, "
    "       device.pkid AS pkid "
    "FROM device, numplan, devicenumplanmap ";
// The same columns under lower-case names, as the lines of given devices
// are read.
constexpr const char* kDeviceLinesSelect =
    " SELECT device.name AS devicename, "
    "       device.description AS devicedescription, "
    "       numplan.dnorpattern AS extension, "
    "       devicenumplanmap.numplanindex, "
    "       numplan.fkroutepartition, "
    "       numplan.fkcallingsearchspace_sharedlineappear, "
    "       (SELECT name "
    "        FROM routepartition "
    "        WHERE pkid = numplan.fkroutepartition) AS routepartitionname, "
    "       (SELECT name "
    "        FROM callingsearchspace "
    "        WHERE pkid = numplan.fkcallingsearchspace_sharedlineappear) AS callingsearchspacename, "
    "        device.pkid AS pkid "
    "FROM device, numplan, devicenumplanmap ";
}  // namespace

// Finds the lines with a given number. With wildcardAllowed a single star at the end asks for all
// numbers that begin with the rest; without it a star is an ordinary character.
TZelkList<TDeviceLinesProps> TZelk::GetLinesByDN(const std::string& directoryNumber, bool primaryLineOnly,
                                                 bool wildcardAllowed)
{
    try {
        std::string value = directoryNumber;
        bool prefix = false;
        if (wildcardAllowed) {
            // This check also guards the star test below: for an empty value size() - 1 wraps
            // round to npos, which is what find returns, and pop_back would then run on an empty
            // string.
            if (value.empty()) {
                Debug("TZelk.GetLinesByDN .. bad parameter");
                Error("9100", "Function parameter error");
                return nullptr;
            }
            // The first star must also be the last character. "12*" becomes the prefix 12, "1*2*"
            // is searched for exactly as written, and "*" alone leaves an empty prefix that
            // matches every number.
            if (value.find('*') == value.size() - 1) {
                value.pop_back();
                prefix = true;
            }
        }
        std::string sql = kLinesSelect;
        // A prefix search escapes the LIKE wildcards of the value itself.
        if (prefix) {
            std::string pattern;
            // For example, the value 1_2 becomes the pattern 1\_2%, in which the underscore stands
            // for itself and only the added percent sign is a wildcard.
            for (char c : value) {
                if (c == '%' || c == '_' || c == '\\') pattern += '\\';
                pattern += c;
            }
            sql += "WHERE ( numplan.dnorpattern LIKE " + common::SQLQuoted(pattern + "%") + " ESCAPE '\\' ) AND ";
        } else {
            sql += "WHERE ( numplan.dnorpattern = " + common::SQLQuoted(value) + " ) AND ";
        }
        sql += "      ( numplan.pkid = DeviceNumPlanMap.fkNumPlan ) AND       ( device.pkid = DeviceNumPlanMap.fkDevice ) ";
        if (primaryLineOnly) sql += "      AND (devicenumplanmap.numplanindex = 1)";
        const std::string reply = Query("GetLinesByDN", sql);
        TZelkList<TDeviceLinesProps> list = reply.empty() ? nullptr : RowsForGetLinesBy(reply);
        Debug(list ? "TZelk.GetLinesByDN .. Total Devices Found:" + std::to_string(list->size())
                   : "TZelk.GetLinesByDN .. No Devices Found");
        return list;
    } catch (...) {
        Debug("TZelk.GetLinesByDN..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

// Finds the lines of several device and number pairs with one query, giving each usable entry its
// own condition. If none is usable, nothing is sent and a parameter error is raised.
TZelkList<TDeviceLinesProps> TZelk::GetLinesByDeviceIDDNandRP(const std::vector<TDevice>* devices,
                                                              bool primaryLineOnly)
{
    try {
        // Only devices with both an identifier and a number take part; the
        // conditions are joined so that the statement always closes.
        std::vector<std::string> conditions;
        if (devices) {
            for (const TDevice& device : *devices) {
                if (device.DeviceID.empty() || device.DirectoryNumber.empty()) continue;
                // The parenthesis opened here is closed by whichever of the three branches
                // follows; a new branch has to close it too.
                std::string condition = "      ( device.pkid =" + common::SQLQuoted(device.DeviceID) +
                                        "      AND numplan.dnorpattern =" + common::SQLQuoted(device.DirectoryNumber);
                // The partition has three meanings: kNoPartition asks for lines without one,
                // another non-empty value must match, and an empty value leaves the partition
                // unchecked.
                if (device.PartitionID == kNoPartition)
                    condition += "      AND numplan.fkroutepartition is null )";
                else if (!device.PartitionID.empty())
                    condition += "      AND numplan.fkroutepartition =" + common::SQLQuoted(device.PartitionID) + ")";
                else
                    condition += " ) ";
                conditions.push_back(std::move(condition));
            }
        }
        if (conditions.empty()) {
            Debug("TZelk.GetLinesByDeviceIDDNandRP .. Device prop Lost not found");
            Error("9100", "Function parameter error");
            return nullptr;
        }
        std::string sql = std::string(kDeviceLinesSelect) +
                          "WHERE ( numplan.pkid = DeviceNumPlanMap.fkNumPlan )       AND ( device.pkid = "
                          "DeviceNumPlanMap.fkdevice )       AND  (";
        // Each condition is followed by OR except the last, which is followed by the parenthesis
        // that closes the group, so two entries give ( first OR second ).
        for (size_t i = 0; i < conditions.size(); ++i)
            sql += conditions[i] + (i + 1 == conditions.size() ? "      )" : "      OR  ");
        // Added after the closed group, so it limits every alternative and not just the last one.
        if (primaryLineOnly) sql += "      AND ( devicenumplanmap.numplanindex = 1)";
        sql += " ORDER BY numplan.dnorpattern, devicenumplanmap.numplanindex  ";
        const std::string reply = Query("TZelk.GetLinesByDeviceIDDNandRP", sql);
        TZelkList<TDeviceLinesProps> list = reply.empty() ? nullptr : RowsForGetLinesBy(reply);
        Debug(list ? "TZelk.TZelk.GetLinesByDeviceIDDNandRP .. Total Devices Found:" + std::to_string(list->size())
                   : "TZelk.TZelk.GetLinesByDeviceIDDNandRP .. No Devices Found");
        return list;
    } catch (...) {
        Debug("TZelk.GetLinesByDeviceIDDNandRP..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

// Lists the lines of the named devices, sorted by number. Null means an error, an unreadable reply
// or no names to ask for; only a missing list raises the parameter error.
TZelkList<TDirectoryNumberDevice> TZelk::GetDeviceLinesbyDeviceNames(const std::vector<std::string>* deviceNames)
{
    try {
        if (!deviceNames) {
            Debug("TZelk.GetDeviceLinesbyDeviceNames .. Device name list not found");
            Error("9100", "Function parameter error");
            return nullptr;
        }
        // The caller's list stays as it is: the names are quoted here.
        const std::string list = QuotedList(*deviceNames);
        Debug("TZelk.GetDeviceLinesbyDeviceNames .. Device Names:" + list);
        TZelkList<TDirectoryNumberDevice> lines;
        // With no usable name the query is left out and the result stays null, without an Error
        // event.
        if (!list.empty()) {
            const std::string reply = Query(
                "GetDeviceLinesbyDeviceNames",
                "SELECT device.pkid ,        numplan.dnorpattern AS Extension,        numplan.fkroutepartition FROM "
                "device, numplan, devicenumplanmap WHERE ( device.name IN (" +
                    list +
                    ") ) AND       ( numplan.pkid = DeviceNumPlanMap.fkNumPlan ) AND       ( device.pkid = "
                    "DeviceNumPlanMap.fkDevice ) ");
            if (!reply.empty()) lines = SortedRowsForGetLinesBy(reply);
        }
        Debug(lines ? "TZelk.GetDeviceLinesbyDeviceNames .. Total Devices Found:" + std::to_string(lines->size())
                    : "TZelk.GetDeviceLinesbyDeviceNames .. No Devices Found");
        return lines;
    } catch (...) {
        Debug("TZelk.GetDeviceLinesbyDeviceNames..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

TZelkList<std::string> TZelk::GetQUARNDevices()
{
    try {
        // Two conditions have to hold for a device to count as this installation's: one of the
        // four name prefixes and a description that begins with this machine's mark.
        const std::string mark = OwnMarkLike();
        if (mark.empty()) return nullptr;  // no local address: none is this installation's
        const std::string reply =
            Query("GetQUARNDevices", " SELECT device.pkid FROM device  WHERE ((name LIKE 'QGW%') OR (name LIKE 'QSV%') "
                                     "OR (name LIKE 'QPK%') OR (name LIKE 'QPR%'))  AND description LIKE " +
                                         mark + " ");
        return reply.empty() ? nullptr : GetRows(reply);
    } catch (...) {
        Debug("TZelk.GetQUARNDevices..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

// Does the work of the two methods below: reads this installation's devices of one kind, drops
// those still wanted, and announces and returns the rest. It deletes nothing itself.
TZelkList<std::string> TZelk::UnwantedDevices(const std::string& label, const std::vector<std::string>* wanted,
                                              bool ports)
{
    const std::string name = "TZelk." + label;
    const char* code = ports ? zelk::kResponseCtGatewayGet : zelk::kResponsePreCtGatewayGet;
    const char* kind = ports ? "CTI Ports" : "CTI Route Points";
    if (!wanted) {
        Debug(name + " .. Existing device list not found");
        Error("9100", "Function parameter error");
        return nullptr;
    }
    TZelkList<std::string> rows;
    const std::string mark = OwnMarkLike();
    // Without a local address no query is sent and rows stays null, which leads to the "none
    // found" answer below.
    if (!mark.empty()) {
        const std::string condition = ports ? " WHERE ((name LIKE 'QGW%') OR (name LIKE 'QSV%') OR (name LIKE 'QPK%')) "
                                            : " WHERE ((name LIKE 'QPR%')) ";
        const std::string reply =
            Query(label, " SELECT device.pkid FROM device " + condition + " AND description LIKE " + mark + " ");
        if (reply.empty()) return nullptr;  // no reply or a fault (reported)
        rows = GetRows(reply);
    }
    if (!rows || rows->empty()) {
        Debug(name + (ports ? " .. No Quarn CTI Ports Found"
                            : (rows ? " .. No Quarn Route points Found" : " .. No Quarn CTI Route points Found")));
        // The handler gets its response even when there is nothing to compare; it then has no
        // device list.
        TZelkResponse response;
        response.ResponseCode = code;
        Respond(response);
        return nullptr;
    }
    // The wanted entries are joined into one text and searched as a whole. The line breaks stop an
    // identifier from matching across two entries, and braces around an entry do no harm.
    std::string wantedText;
    for (const std::string& line : *wanted) wantedText += line + "\n";
    // FormateID lowers the identifiers from the server, so the text they are looked up in must be
    // lowered as well.
    wantedText = Lower(wantedText);
    auto unwanted = std::make_unique<std::vector<std::string>>();
    std::string names;
    for (const std::string& row : *rows) {
        const std::string id = FormateID(row);
        // A row without an identifier counts as wanted, because an empty text is always found, and
        // so it cannot reach the removal list.
        if (!Contains(wantedText, id)) {
            unwanted->push_back(id);
            names += id + "\n";
        }
    }
    if (unwanted->empty()) Debug(name + " .. No " + kind + " to be removeded");
    Debug(name + " .. Total " + kind + " to be removed:" + std::to_string(unwanted->size()));
    Debug(name + " .. " + kind + " to be removed:" + names);
    // The response gets its own copy of the list, so the one returned to the caller stays
    // independent of what the handler does with it.
    TZelkResponse response;
    response.ResponseCode = code;
    // Route points with nothing to remove carry no list at all.
    if (ports || !unwanted->empty()) response.DeviceList = std::make_unique<std::vector<std::string>>(*unwanted);
    Respond(response);
    // The two kinds differ when nothing is to be removed: for ports the caller gets an empty list,
    // for route points null.
    if (!ports && unwanted->empty()) return nullptr;
    return unwanted;
}

TZelkList<std::string> TZelk::GetQUARNCTIPortDevicesTobeRemoved(const std::vector<std::string>* wanted)
{
    try {
        return UnwantedDevices("GetQUARNCTIPortDevicesTobeRemoved", wanted, true);
    } catch (...) {
        Debug("TZelk.GetQUARNCTIPortDevicesTobeRemoved..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

TZelkList<std::string> TZelk::GetQUARNCTIRoutePointDevicesTobeRemoved(const std::vector<std::string>* wanted)
{
    try {
        return UnwantedDevices("GetQUARNCTIRoutePointDevicesTobeRemoved", wanted, false);
    } catch (...) {
        Debug("TZelk.GetQUARNCTIRoutePointDevicesTobeRemoved..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

// Chooses the method by the exact type text. An empty or unknown type raises the parameter error
// without asking the server.
TZelkList<std::string> TZelk::GetDeviceListTobeRemoved(const std::vector<std::string>* wanted,
                                                       const std::string& deviceType)
{
    if (deviceType == zelk::kDeviceTypeCtiPort) return GetQUARNCTIPortDevicesTobeRemoved(wanted);
    if (deviceType == zelk::kDeviceTypeCtiRoutePoint) return GetQUARNCTIRoutePointDevicesTobeRemoved(wanted);
    Debug(deviceType.empty() ? "TZelk.GetDeviceListTobeRemoved .. Device type not specified"
                             : "TZelk.GetDeviceListTobeRemoved .. Invalid Device type");
    Error("9100", "Function parameter error");
    return nullptr;
}

TZelkList<std::string> TZelk::GetDanglingQUARNDNs()
{
    try {
        const std::string mark = OwnMarkLike();
        if (mark.empty()) return nullptr;
        // Finds numbers that carry this installation's mark but no longer belong to a device. The
        // inner query lists each number that is joined to an existing device, and NOT IN leaves
        // the others.
        const std::string reply =
            Query("GetDanglingQUARNDNs",
                  " SELECT pkid FROM numplan where pkid NOT IN ( SELECT DISTINCT numplan.pkid FROM devicenumplanmap, "
                  "device, numplan WHERE devicenumplanmap.fkdevice = device.pkid AND "
                  "devicenumplanmap.fknumplan=numplan.pkid )   AND numplan.description LIKE " +
                      mark);
        return reply.empty() ? nullptr : GetRows(reply);
    } catch (...) {
        Debug("TZelk.GetDanglingQUARNDNs..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

// --- users and associations --------------------------------------------------

std::string TZelk::Update(const std::string& label, const std::string& sql)
{
    // Sends a changing statement and returns the raw reply. Unlike Execute it does not look for
    // faults, because one caller accepts a certain fault; each caller has to check the reply
    // itself.
    Debug("TZelk." + label + " .. EXECUTING Zelk Command:");
    const std::string envelope = common::SoapEnvelope("executeSQLUpdate", "sql", sql);
    Debug(envelope);
    lastReply_ = PostRequest(envelope);
    if (!lastReply_.empty()) RespondCode(zelk::kResponseInternal);
    return lastReply_;
}

bool TZelk::IsUserNameValid(const std::string& userId)
{
    try {
        // If the version cannot be found out, the name is not checked and counts as valid. A true
        // result is therefore no proof that the user exists.
        if (!CheckDVNVersion()) return true;
        // Any answer to getUser without a fault means that the user is known; its content is not
        // looked at.
        return !Execute("IsUserNameValid", common::SoapEnvelope("getUser", "userid", userId)).empty();
    } catch (...) {
        Debug("TZelk.IsUserNameValid..EXCEPTION -> " + Message(std::current_exception()));
        return false;
    }
}

// Reads the names of the devices tied to a user. Null stands for a failed request as well as for a
// reply without the associatedDevices element.
TZelkList<std::string> TZelk::GetUserDevices(const std::string& userId)
{
    try {
        const std::string reply = Execute("GetUserDevices", common::SoapEnvelope("getUser", "userid", userId), false);
        if (!Contains(reply, "<associatedDevices>")) return nullptr;
        pugi::xml_document document;
        if (!document.load_string(reply.c_str())) return nullptr;
        pugi::xml_node root = document.document_element();
        if (!root || !root.first_child()) return nullptr;
        auto list = std::make_unique<std::vector<std::string>>();
        for (const pugi::xpath_node& device : root.select_nodes("//device")) {
            pugi::xml_node first = device.node().first_child();
            // The name may stand in the device element itself or in an element inside it. An empty
            // device element adds an empty string, which QuotedList later passes over.
            list->push_back(first.type() == pugi::node_element ? first.text().get() : first.value());
        }
        return list;
    } catch (...) {
        Debug("TZelk.GetUserDevices..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

bool TZelk::InserDeviceToUserDeviceList(const std::string& userId, const std::string& devicePkid)
{
    const std::string label = "InserDeviceToUserDeviceList";
    try {
        if (Trim(userId).empty() || Trim(devicePkid).empty()) {
            Debug("TZelk." + label + (Trim(userId).empty() ? " .. No User name found" : " .. No device id found"));
            Error("9100", "Function parameter error");
            return false;
        }
        // The table links the keys of user and device, so the inner SELECT looks up the user's key
        // from the login name.
        const std::string reply =
            Update(label, " INSERT INTO enduserdevicemap (fkenduser, fkdevice, defaultprofile, description, "
                          "tkuserassociation) VALUES ( (SELECT pkid FROM enduser WHERE userid=" +
                              common::SQLQuoted(userId) + " ), " + common::SQLQuoted(devicePkid) +
                              ", 'f' , 'TSP USER DEVICE' , 1) ");
        if (reply.empty()) return false;
        if (common::HasSoapFault(reply)) {
            NoteFault("TZelk." + label + " .. ", reply);
            // Code -239 is taken to mean that the link exists already, which is what the caller
            // wanted, so the method goes on to send the normal response.
            if (lastErrorCode_ != "-239") {
                Error(lastErrorCode_, lastErrorDesc_);
                // True says that the server answered, not that the link was made. The Error event
                // just raised is what tells the two apart.
                return true;
            }
            Debug("TZelk." + label + " .. Device already associated");
        }
        TZelkResponse response;
        response.ResponseCode = zelk::kResponseAssociation;
        response.TotalDevicesAssociated = 1;
        response.XMLString = lastReply_;
        Respond(response);
        return true;
    } catch (...) {
        Debug("TZelk." + label + "..EXCEPTION -> " + Message(std::current_exception()));
        return false;
    }
}

bool TZelk::RemoveDeviceFromUserDeviceList(const std::string& userId, const std::string& devicePkid)
{
    const std::string label = "RemoveDeviceFromUserDeviceList";
    try {
        if (Trim(userId).empty() || Trim(devicePkid).empty()) {
            Debug("TZelk." + label + (Trim(userId).empty() ? " .. No User name found" : " .. No device id found"));
            Error("9100", "Function parameter error");
            return false;
        }
        const std::string reply =
            Update(label, " DELETE FROM enduserdevicemap WHERE fkenduser = (SELECT pkid FROM enduser WHERE userid=" +
                              common::SQLQuoted(userId) + " ) AND fkdevice=" + common::SQLQuoted(devicePkid) + " ");
        // An empty reply means that the post failed, which PostRequest has already reported. It is
        // the case in which false is returned here without an event of its own.
        if (reply.empty()) return false;
        if (common::HasSoapFault(reply)) {
            RecordFault(label, reply, true);
            // As with inserting, a fault is reported through the Error event while the result
            // stays true, because the server did answer.
            return true;
        }
        TZelkResponse response;
        response.ResponseCode = zelk::kResponseDeassociation;
        response.TotalDevicesAssociated = 1;
        response.XMLString = lastReply_;
        Respond(response);
        Debug("TZelk." + label + " .. Device Removed");
        return true;
    } catch (...) {
        Debug("TZelk." + label + "..EXCEPTION -> " + Message(std::current_exception()));
        return false;
    }
}

// Builds one merged list from the user's present devices, the operator devices and the given keys,
// and sends it whole with updateUser. An operator device takes the place of the user's devices
// that have the same number.
void TZelk::AssociateDevicesToUsers43(const std::string& userId, const std::vector<std::string>* devicePkids,
                                      const std::vector<TDevice>* operatorDevices)
{
    const std::string name = "TZelk.AssociateDevicesToUsers43";
    try {
        if (Trim(userId).empty()) {
            Error("9100", "Function parameter error");
            Debug(name + " .. Parameter ERROR: Username not provided");
            return;
        }
        Debug(name + " .. Associating Devices to User:" + userId);
        if (!devicePkids) {
            Error("9100", "Function parameter error");
            Debug(name + " .. Parameter ERROR: No devices to update");
            return;
        }
        const std::vector<TDevice> noOperators;
        const std::vector<TDevice>& operators = operatorDevices ? *operatorDevices : noOperators;
        // Counts the devices passed in, not those finally sent. Two keys and one operator device
        // give 3, however many the user had before.
        int32_t count = static_cast<int32_t>(devicePkids->size());
        if (operatorDevices) {
            Debug(name + " .. Operator Device count:" + std::to_string(operators.size()));
            count += static_cast<int32_t>(operators.size());
        }
        // Stays null if the user has devices but their lines cannot be read. GetDeviceNamesFromIDs
        // then returns null and nothing is sent, so the existing devices are not replaced by an
        // incomplete list.
        std::unique_ptr<std::vector<std::string>> pkids;
        TZelkList<std::string> userDevices = GetUserDevices(userId);
        if (userDevices) {
            TZelkList<TDirectoryNumberDevice> lines = GetDeviceLinesbyDeviceNames(userDevices.get());
            if (lines) {
                for (const auto& line : *lines) {
                    Debug(name + " .. User devices:");
                    Debug(name + " .. DN in index:" + line.DirectoryNumber);
                    Debug(name + " .. DN :" + line.Device.DirectoryNumber);
                    Debug(name + " .. Device :" + line.Device.DeviceID);
                    Debug(name + " .. RP :" + line.Device.PartitionID);
                }
                Debug(name + " .. User had devices:" + std::to_string(lines->size()));
                // Take a user with 100 on device A and 101 on B, and an operator with 100 on C.
                // A's entry is removed and C's is added, leaving 101 on B and 100 on C.
                for (const TDevice& op : operators) {
                    // erase returns the entry after the removed one, so the iterator is advanced
                    // by hand only when nothing was removed.
                    for (auto at = lines->begin(); at != lines->end();) {
                        if (!SameText(at->DirectoryNumber, op.DirectoryNumber)) {
                            ++at;
                            continue;
                        }
                        Debug(name + " .. Removing device from List:" + at->DirectoryNumber + "," +
                              at->Device.DirectoryNumber + "," + at->Device.DeviceID + "," + at->Device.PartitionID);
                        at = lines->erase(at);
                    }
                    Debug(name + " .. Adding Operator device to List:" + op.DirectoryNumber + "," + op.DeviceID + "," +
                          op.PartitionID);
                    // The new entry takes part in the following rounds, so if two operators share
                    // a number, the later one remains.
                    lines->push_back({op.DirectoryNumber, op});
                }
                pkids = std::make_unique<std::vector<std::string>>();
                // A device with several lines can put its key in more than once. That does no
                // harm, because an IN condition returns the device's row once.
                for (const auto& line : *lines)
                    if (!line.Device.DeviceID.empty()) pkids->push_back(line.Device.DeviceID);
                for (const std::string& pkid : *devicePkids)
                    if (!pkid.empty()) pkids->push_back(pkid);
            }
        } else {
            Debug(name + " .. User had no devices");
            pkids = std::make_unique<std::vector<std::string>>();
            for (const std::string& pkid : *devicePkids)
                if (!pkid.empty()) pkids->push_back(pkid);
            for (const TDevice& op : operators)
                if (!op.DeviceID.empty()) pkids->push_back(op.DeviceID);
        }
        // The request names devices by name, not by key, so the collected keys are translated
        // first.
        TZelkList<std::string> names = GetDeviceNamesFromIDs(pkids.get());
        if (!names) {
            Debug(name + " .. No devices to associate to user, exiting");
            return;
        }
        // The values are set as text nodes, so pugixml escapes characters such as the ampersand
        // when the request is written out.
        const std::string envelope = common::SoapEnvelope("updateUser", [&](pugi::xml_node request) {
            request.append_child("userid").append_child(pugi::node_pcdata).set_value(userId.c_str());
            pugi::xml_node devices = request.append_child("associatedDevices");
            for (const std::string& device : *names)
                if (!device.empty())
                    devices.append_child("device").append_child(pugi::node_pcdata).set_value(device.c_str());
        });
        // A failed post or a fault has already been reported by Execute, and the association
        // response is not sent.
        if (Execute("AssociateDevicesToUsers43", envelope).empty()) return;
        TZelkResponse response;
        response.ResponseCode = zelk::kResponseAssociation;
        response.TotalDevicesAssociated = count;
        response.XMLString = lastReply_;
        Respond(response);
    } catch (...) {
        Error("9000", "Exception in Zelk Component");
        Debug(name + "..EXCEPTION -> " + Message(std::current_exception()));
    }
}

// Finds the user's devices that have an operator's number without being that operator's device. It
// only reports them; nothing is changed on the server.
TZelkList<std::string> TZelk::GetDeviceListToBeRemovedFromUserList(const std::string& userId,
                                                                   const std::vector<TDevice>* operatorDevices)
{
    const std::string name = "TZelk.GetDeviceListToBeRemovedFromUserList";
    try {
        if (Trim(userId).empty() || !operatorDevices) {
            Error("9100", "Function parameter error");
            Debug(name + (Trim(userId).empty() ? " .. Parameter ERROR: Username not found"
                                               : " .. No Operator Device found, exiting.."));
            return nullptr;
        }
        Debug(name + " .. Operator Device count:" + std::to_string(operatorDevices->size()));
        TZelkList<std::string> result;
        TZelkList<std::string> userDevices = GetUserDevices(userId);
        TZelkList<TDirectoryNumberDevice> lines = userDevices ? GetDeviceLinesbyDeviceNames(userDevices.get()) : nullptr;
        if (lines) {
            for (const TDevice& op : *operatorDevices) {
                for (auto at = lines->begin(); at != lines->end();) {
                    if (!SameText(at->DirectoryNumber, op.DirectoryNumber)) {
                        ++at;
                        continue;
                    }
                    // The list is created at the first matching number, even if the device turns
                    // out to be the operator's own. An empty list thus means that numbers matched
                    // with nothing to remove, and null that none matched.
                    if (!result) result = std::make_unique<std::vector<std::string>>();
                    // The identifiers from the server were stripped of braces by FormateID, so the
                    // operator's identifier must come without them to be recognised. Case does not
                    // matter.
                    if (!SameText(at->Device.DeviceID, op.DeviceID)) result->push_back(at->Device.DeviceID);
                    // Removing the entry keeps a second operator with the same number from
                    // reporting the device again.
                    at = lines->erase(at);
                }
            }
        }
        TZelkResponse response;
        response.ResponseCode = zelk::kResponseForDeassociation;
        // The handler gets a copy, because result itself is returned to the caller.
        if (result) response.DeviceList = std::make_unique<std::vector<std::string>>(*result);
        response.XMLString = lastReply_;
        Respond(response);
        return result;
    } catch (...) {
        Debug(name + "..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}


// --- template lines --------------------------------------------------------

namespace {
// The select list of the template line's SQL read (its line breaks are the
// statement's own fragments, some opening with a tab).
constexpr const char* kTemplateLineSelect =
    "SELECT     numplan.pkid, numplan.description, numplan.dnorpattern, "
    " (SELECT     name"
    " FROM          typepatternusage"
    " WHERE      enum = numplan.tkpatternusage) AS tkpatternusage,"
    " (SELECT     name"
    " FROM          routepartition"
    " WHERE      pkid = numplan.fkroutepartition) AS RoutePartitionName,"
    " (SELECT     name"
    " FROM          aarneighborhood"
    " WHERE      pkid = fkaarneighborhood) AS AARNeighborhoodName, numplan.cfaptDuration, numplan.cfnaduration,"
    " (SELECT     name"
    " FROM          callingsearchspace"
    " WHERE      pkid = fkcallingsearchspace_cfa) AS CallingSearchSpaceName_CFA, numplan.cfadestination, numplan.cfavoicemailenabled,"
    " (SELECT     name"
    " FROM          callingsearchspace"
    " WHERE      pkid = fkcallingsearchspace_cfb) AS CallingSearchSpaceName_CFB, numplan.cfbdestination, numplan.cfbvoicemailenabled,"
    "(SELECT     name"
    "\tFROM          callingsearchspace"
    "\tWHERE      pkid = fkcallingsearchspace_cfbint) AS callingsearchspaceName_cfbint, numplan.CFBIntDestination, numplan.cfbintvoicemailenabled,"
    "\t(SELECT     name"
    "\tFROM          callingsearchspace"
    "\tWHERE      pkid = fkcallingsearchspace_cfna) AS callingsearchspaceName_CFNA, numplan.cfnadestination, numplan.cfnavoicemailenabled,"
    "\t(SELECT     name"
    "\tFROM          callingsearchspace"
    "\tWHERE      pkid = fkcallingsearchspace_cfnaint) AS callingsearchspaceName_cfnaint, numplan.cfnaintdestination, numplan.cfnaintvoicemailenabled,"
    "\t(SELECT     name"
    "\tFROM          callingsearchspace"
    "\tWHERE      pkid = fkcallingsearchspace_cfapt) AS callingsearchspaceName_CFApt, numplan.cfaptDestination, numplan.cfaptvoicemailenabled,"
    "\t(SELECT     name"
    "\tFROM          callingsearchspace"
    "\tWHERE      pkid = fkcallingsearchspace_pff) AS fkcallingsearchspace_pff, numplan.pffvoicemailenabled, numplan.pffdestination, "
    "\t(SELECT     name"
    "\tFROM          callingsearchspace"
    "\tWHERE      pkid = fkcallingsearchspace_pffint) AS fkcallingsearchspace_pffint, numplan.pffintvoicemailenabled, numplan.pffintdestination, "
    "\t(SELECT     name"
    "\tFROM          callingsearchspace"
    "\tWHERE      pkid = fkcallingsearchspace_devicefailure) AS fkcallingsearchspace_devicefailure, numplan.cfdfvoicemailenabled, numplan.devicefailuredn, "
    "\t(SELECT     name"
    "\tFROM          typeautoanswer"
    "\tWHERE      enum = numplan.tkautoanswer) AS tkautoanswer, numplan.networkholdmohaudiosourceid, numplan.userholdmohaudiosourceid,"
    "\tnumplan.alertingname,"
    "\tnumplan.cssforcfa,"
    "\t(SELECT     name"
    "\tFROM          callingsearchspace"
    "\tWHERE      pkid = fkcallingsearchspace_sharedlineappear) AS callingsearchspaceName_SharedLineAppear,"
    "\t(SELECT     name"
    "\tFROM          callingsearchspace"
    "\tWHERE      pkid = fkcallingsearchspace_scfa) AS callingsearchspacename_scfa,"
    "\t(SELECT     name"
    "\tFROM          voicemessagingprofile"
    "\tWHERE      pkid = fkvoicemessagingprofile) AS voicemessagingprofilename,"
    "\t(SELECT     name"
    "\tFROM          typepatternprecedence"
    "\tWHERE      enum = numplan.tkpatternprecedence) AS patternprecedence,"
    "\t(SELECT     name"
    "\tFROM          typereleasecausevalue"
    "\tWHERE      enum = numplan.tkreleasecausevalue) AS realeasecause, "
    "\t(SELECT     name"
    "\tFROM          typeringsetting"
    "\tWHERE      enum = devicenumplanmap.tkringsetting) AS tkringsetting, "
    "\t(SELECT    name"
    "\tFROM       typemwlpolicy"
    "\tWHERE      enum = devicenumplanmap.tkmwlpolicy) AS tkmwlpolicy, "
    "\tdevicenumplanmap.numplanindex, devicenumplanmap.label, devicenumplanmap.display, devicenumplanmap.maxnumcalls, devicenumplanmap.busytrigger, devicenumplanmap.callinfodisplaymask, "
    "\tdevicenumplanmap.labelascii, devicenumplanmap.displayascii, devicenumplanmap.e164mask, devicenumplanmap.dialplanwizardgenid "
    " FROM    numplan, devicenumplanmap";
}  // namespace

// Reads the first line of a template device through SQL into templateLine_. This has to happen
// before GetDeviceLine6x, which adds to that object and does not create one.
void TZelk::GetDeviceLine(const std::string& devicePkid)
{
    try {
        const std::string reply = Query(
            "GetDeviceLine", std::string(kTemplateLineSelect) + " WHERE   devicenumplanmap.fkdevice=" +
                                 common::SQLQuoted(devicePkid) +
                                 " AND devicenumplanmap.fknumplan=numplan.pkid  AND devicenumplanmap.numplanindex=1 ");
        // If the query fails or finds no line, the template line from an earlier call stays in
        // place.
        if (!Contains(reply, "<row>")) return;
        // The new object is filled completely before it replaces the old one at the end, so an
        // exception on the way leaves the former template line whole.
        auto line = std::make_unique<TCTIDeviceLineProps>();
        // Values are found by tag, not by position. The tags are written in lower case even where
        // the SELECT uses mixed case: the alias AARNeighborhoodName is read as
        // aarneighborhoodname.
        line->pkid = ParseTAGValue("pkid", reply);
        line->pattern = ParseTAGValue("dnorpattern", reply);
        line->description = ParseTAGValue("description", reply);
        line->usage = ParseTAGValue("tkpatternusage", reply);
        line->callPickupGroup = ParseTAGValue("CallPickupGroup", reply);
        line->routePartitionName = ParseTAGValue("routepartitionname", reply);
        line->aarNeighborhoodName = ParseTAGValue("aarneighborhoodname", reply);
        line->callForwardAlternatePartyDuration = ParseTAGValue("cfaptduration", reply);
        line->callForwardNoAnswerDuration = ParseTAGValue("cfnaduration", reply);
        line->callForwardNoAnswerDestination = ParseTAGValue("cfnadestination", reply);
        line->callForwardAllCallingSearchSpace = ParseTAGValue("callingsearchspacename_cfa", reply);
        line->callForwardAllDestination = ParseTAGValue("cfadestination", reply);
        line->callForwardAllDuration = ParseTAGValue("cfaduration", reply);
        line->callForwardAllForwardToVoiceMail = ParseTAGValue("cfavoicemailenabled", reply);
        line->callForwardBusyCallingSearchSpace = ParseTAGValue("callingsearchspacename_cfb", reply);
        line->callForwardBusyDestination = ParseTAGValue("cfbdestination", reply);
        line->callForwardBusyForwardToVoiceMail = ParseTAGValue("cfbvoicemailenabled", reply);
        line->callForwardBusyIntCallingSearchSpace = ParseTAGValue("callingsearchspacename_cfbint", reply);
        line->callForwardBusyIntDestination = ParseTAGValue("cfbintdestination", reply);
        line->callForwardBusyIntForwardToVoiceMail = ParseTAGValue("cfbintvoicemailenabled", reply);
        line->callForwardNoAnswerCallingSearchSpace = ParseTAGValue("callingsearchspacename_cfna", reply);
        line->callForwardNoAnswerForwardToVoiceMail = ParseTAGValue("cfnavoicemailenabled", reply);
        line->callForwardNoAnswerIntCallingSearchSpace = ParseTAGValue("callingsearchspacename_cfnaint", reply);
        line->callForwardNoAnswerIntDestination = ParseTAGValue("cfnaintdestination", reply);
        line->callForwardNoAnswerIntForwardToVoiceMail = ParseTAGValue("cfnaintvoicemailenabled", reply);
        line->callForwardAlternatePartyCallingSearchSpace = ParseTAGValue("callingsearchspacename_cfapt", reply);
        line->callForwardAlternatePartyDestination = ParseTAGValue("cfaptdestination", reply);
        // Despite its prefix this alias holds a name, not a key: the SELECT fills it from an inner
        // query on the name column. The two pff aliases work the same way.
        line->deviceFailureCallingSearchSpace = ParseTAGValue("fkcallingsearchspace_devicefailure", reply);
        line->deviceFailureDestination = ParseTAGValue("devicefailuredn", reply);
        line->deviceFailureForwardToVoiceMail = ParseTAGValue("cfdfvoicemailenabled", reply);
        line->pffCallingSearchSpace = ParseTAGValue("fkcallingsearchspace_pff", reply);
        line->pffDestination = ParseTAGValue("pffdestination", reply);
        line->pffForwardToVoiceMail = ParseTAGValue("pffvoicemailenabled", reply);
        line->pffIntCallingSearchSpace = ParseTAGValue("fkcallingsearchspace_pffint", reply);
        line->pffIntDestination = ParseTAGValue("pffintdestination", reply);
        line->pffIntForwardToVoiceMail = ParseTAGValue("pffintvoicemailenabled", reply);
        line->cfaCSSClause = ParseTAGValue("callingsearchspacename_scfa", reply);
        line->autoAnswer = ParseTAGValue("tkautoanswer", reply);
        line->networkHoldMOHAudioSourceId = ParseTAGValue("networkholdmohaudiosourceid", reply);
        line->userHoldMOHAudioSourceId = ParseTAGValue("userholdmohaudiosourceid", reply);
        line->alertingName = ParseTAGValue("alertingname", reply);
        line->sharedLineAppearanceCSSName = ParseTAGValue("callingsearchspacename_sharedlineappear", reply);
        line->voiceMessagingProfileName = ParseTAGValue("voicemessagingprofilename", reply);
        line->patternPrecedence = ParseTAGValue("patternprecedence", reply);
        // The spelling matches the alias in kTemplateLineSelect; changing it in one place only
        // would leave the field empty.
        line->releaseCause = ParseTAGValue("realeasecause", reply);
        line->cssForCfa = ParseTAGValue("cssforcfa", reply);
        line->NumPlanMap.numPlanIndex = ParseTAGValue("numplanindex", reply);
        // The search text includes the closing bracket, so label does not hit labelascii, nor
        // display the longer displayascii.
        line->NumPlanMap.label = ParseTAGValue("label", reply);
        line->NumPlanMap.display = ParseTAGValue("display", reply);
        line->NumPlanMap.maxNumCalls = ParseTAGValue("maxnumcalls", reply);
        line->NumPlanMap.busyTrigger = ParseTAGValue("busytrigger", reply);
        line->NumPlanMap.callInfoDisplayMask = ParseTAGValue("callinfodisplaymask", reply);
        line->NumPlanMap.labelASCII = ParseTAGValue("labelascii", reply);
        line->NumPlanMap.displayASCII = ParseTAGValue("displayascii", reply);
        line->NumPlanMap.e164Mask = ParseTAGValue("e164mask", reply);
        line->NumPlanMap.mwlPolicy = ParseTAGValue("tkmwlpolicy", reply);
        line->NumPlanMap.ringSetting = ParseTAGValue("tkringsetting", reply);
        line->NumPlanMap.dialPlanWizardId = ParseTAGValue("dialplanwizardgenid", reply);
        // Takes ownership of the new line and frees the former one, so pointers into the old
        // object are invalid from here on.
        templateLine_ = std::move(line);
    } catch (...) {
        Debug("TZelk.GetDeviceLine..EXCEPTION -> " + Message(std::current_exception()));
    }
}

// Completes the template line with what getLine returns. Fields already filled by GetDeviceLine
// are overwritten where both methods read them.
void TZelk::GetDeviceLine6x(const std::string& devicePkid)
{
    try {
        // The key is stripped of braces first and wrapped again for the request, so exactly one
        // pair is sent whichever way the server wrote it.
        const std::string linePkid = FormateID(GetDeviceLineIDByPKID(devicePkid));
        const std::string reply =
            Execute("GetDeviceLine6x", common::SoapEnvelope("getLine", "uuid", "{" + linePkid + "}"));
        if (reply.empty()) return;
        TCTIDeviceLineProps* line = templateLine_.get();
        if (!line) return;  // filled only once a template device was read
        // The identifier comes from the uuid attribute and keeps its braces, while the name on the
        // next line comes from an element of its own.
        line->routePartition = ParseUUIDAttribute("routePartition", reply);
        line->routePartitionName = ParseTAGValue("routePartitionName", reply);
        line->alertingName = ParseTAGValue("alertingName", reply);
        line->asciiAlertingName = ParseTAGValue("alertingNameAscii", reply);
        // The ASCII name is looked for under two tags; the second counts only when the first gave
        // nothing.
        if (line->asciiAlertingName.empty()) line->asciiAlertingName = ParseTAGValue("asciiAlertingName", reply);
        line->callPickupGroup = ParseUUIDAttribute("callPickupGroup", reply);
        line->callPickupGroupName = ParseTAGValue("callPickupGroupName", reply);
        line->networkHoldMOHAudioSourceId = ParseTAGValue("networkHoldMOHAudioSourceId", reply);
        line->userHoldMOHAudioSourceId = ParseTAGValue("userHoldMOHAudioSourceId", reply);
        line->presenceGroup = ParseUUIDAttribute("presenceGroup", reply);
        line->presenceGroupName = ParseTAGValue("presenceGroupName", reply);
        line->shareLineAppearanceCSS = ParseUUIDAttribute("shareLineAppearanceCSS", reply);
        line->shareLineAppearanceCSSName = ParseTAGValue("shareLineAppearanceCSSName", reply);
        line->voiceMailProfile = ParseUUIDAttribute("voiceMailProfile", reply);
        line->voiceMailProfileName = ParseTAGValue("voiceMailProfileName", reply);
        line->aarNeighborhoodName = ParseTAGValue("aarNeighborhoodName", reply);
        line->hrInterval = ParseTAGValue("hrInterval", reply);
        line->hrDuration = ParseTAGValue("hrDuration", reply);
        const bool v4 = dvnMajorVersion_ == "4";
        // For major version 4 only the lower-case spelling is read. For other versions the
        // upper-case one is tried first and the lower-case one fills in when it is empty.
        auto aar = [&](const char* upper, const char* lower) {
            std::string value = v4 ? std::string() : ParseTAGValue(upper, reply);
            return value.empty() ? ParseTAGValue(lower, reply) : value;
        };
        line->aarKeepCallHistory = aar("AARKeepCallHistory", "aarKeepCallHistory");
        line->aarDestinationMask = aar("AARDestinationMask", "aarDestinationMask");
        line->aarVoiceMailEnabled = aar("AARVoiceMailEnabled", "aarVoiceMailEnabled");

        // Describes one forwarding section: its tag and the fields its values go to. A null
        // pointer means that the value is not read for that section. The pointers lead into
        // templateLine_, which must not be replaced while they are in use.
        struct TGroup {
            const char* Tag;
            std::string* ForwardToVoiceMail;
            std::string* Destination;
            std::string* CallingSearchSpace;
            std::string* Secondary;
            std::string* Duration;
        };
        TCTIDeviceLineProps& l = *line;
        const TGroup notRegistered{"callForwardNotRegistered", &l.callForwardNotRegisteredForwardToVoiceMail,
                                   &l.callForwardNotRegisteredDestination,
                                   &l.callForwardNotRegisteredCallingSearchSpace, nullptr, nullptr};
        const TGroup notRegisteredInt{"callForwardNotRegisteredInt", &l.callForwardNotRegisteredIntForwardToVoiceMail,
                                      &l.callForwardNotRegisteredIntDestination,
                                      &l.callForwardNotRegisteredIntCallingSearchSpace, nullptr, nullptr};
        // A copy with another tag, so both sections write to the same fields. If the reply has
        // only the UnRegistered section, its values remain, because absent sections are passed
        // over.
        TGroup unRegistered = notRegistered;
        unRegistered.Tag = "callForwardUnRegistered";
        TGroup unRegisteredInt = notRegisteredInt;
        unRegisteredInt.Tag = "callForwardUnRegisteredInt";
        // The NotRegistered groups are read again last, so that they win
        // over the UnRegistered ones.
        const TGroup groups[] = {
            {"callForwardAll", &l.callForwardAllForwardToVoiceMail, &l.callForwardAllDestination,
             &l.callForwardAllCallingSearchSpace, &l.callForwardAllSecondaryCallingSearchSpace, nullptr},
            {"callForwardBusy", &l.callForwardBusyForwardToVoiceMail, &l.callForwardBusyDestination,
             &l.callForwardBusyCallingSearchSpace, nullptr, nullptr},
            {"callForwardBusyInt", &l.callForwardBusyIntForwardToVoiceMail, &l.callForwardBusyIntDestination,
             &l.callForwardBusyIntCallingSearchSpace, nullptr, nullptr},
            {"callForwardNoAnswer", &l.callForwardNoAnswerForwardToVoiceMail, &l.callForwardNoAnswerDestination,
             &l.callForwardNoAnswerCallingSearchSpace, nullptr, &l.callForwardNoAnswerDuration},
            {"callForwardNoAnswerInt", &l.callForwardNoAnswerIntForwardToVoiceMail,
             &l.callForwardNoAnswerIntDestination, &l.callForwardNoAnswerIntCallingSearchSpace, nullptr, nullptr},
            {"callForwardNoCoverage", &l.callForwardNoCoverageForwardToVoiceMail, &l.callForwardNoCoverageDestination,
             &l.callForwardNoCoverageCallingSearchSpace, nullptr, nullptr},
            {"callForwardNoCoverageInt", &l.callForwardNoCoverageIntForwardToVoiceMail,
             &l.callForwardNoCoverageIntDestination, &l.callForwardNoCoverageIntCallingSearchSpace, nullptr, nullptr},
            {"callForwardOnFailure", &l.callForwardOnFailureForwardToVoiceMail, &l.callForwardOnFailureDestination,
             &l.callForwardOnFailureCallingSearchSpace, nullptr, nullptr},
            {"callForwardAlternateParty", nullptr, &l.callForwardAlternatePartyDestination,
             &l.callForwardAlternatePartyCallingSearchSpace, nullptr, &l.callForwardAlternatePartyDuration},
            notRegistered,
            notRegisteredInt,
            unRegistered,
            unRegisteredInt,
            notRegistered,
            notRegisteredInt,
        };
        for (const TGroup& group : groups) {
            // With the closing bracket in the search text, callForwardBusy does not match the
            // start of callForwardBusyInt.
            const std::string open = std::string("<") + group.Tag + ">";
            const size_t from = reply.find(open);
            // A section that is absent leaves its fields as they were, including what
            // GetDeviceLine read through SQL.
            if (from == std::string::npos) continue;
            const size_t to = reply.find(std::string("</") + group.Tag + ">", from);
            // Tags such as destination occur in several sections, so the search is limited to this
            // one. If the closing tag is missing, the rest of the reply is taken.
            const std::string section = reply.substr(from, to == std::string::npos ? std::string::npos : to - from);
            if (group.ForwardToVoiceMail) *group.ForwardToVoiceMail = ParseTAGValue("forwardToVoiceMail", section);
            if (group.Destination) *group.Destination = ParseTAGValue("destination", section);
            if (group.Duration) *group.Duration = ParseTAGValue("duration", section);
            // Stores the braced identifier from the attribute. For the sections that GetDeviceLine
            // also reads, it takes the place of the name stored there.
            if (group.CallingSearchSpace) *group.CallingSearchSpace = ParseUUIDAttribute("callingSearchSpace", section);
            if (group.Secondary) *group.Secondary = ParseUUIDAttribute("secondaryCallingSearchSpace", section);
        }
    } catch (...) {
        Debug("TZelk.GetDeviceLine6x..EXCEPTION -> " + Message(std::current_exception()));
    }
}

// --- template devices --------------------------------------------------------

TZelkList<TCTIDeviceNamesIDs> TZelk::RowsForDeviceNameAndID(const std::string& reply) const
{
    try {
        pugi::xml_document document;
        std::vector<pugi::xml_node> rows;
        // No rows gives null, so a list that is returned has at least one entry and the paging
        // code may take its last name.
        if (!LoadRows(reply, document, rows) || rows.empty()) return nullptr;
        auto list = std::make_unique<std::vector<TCTIDeviceNamesIDs>>();
        // The order matches the SELECT in TemplateHead: the key first, then the name.
        for (pugi::xml_node row : rows) list->push_back({FormateID(Column(row, 0)), Column(row, 1)});
        return list;
    } catch (...) {
        Debug("GetRowsForDeviceNameAndID..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

// Gives the start of a template device query in the dialect of the server's platform. An empty
// result means that the platform is not known, which has been reported, and the callers stop.
std::string TZelk::TemplateHead(const std::string& label, const std::string& unknownTrace)
{
    // The server is asked only while no component is known; if it does not answer, Linux is
    // assumed.
    if (versionComponent_.empty() && !SetOSType()) {
        Debug("TZelk." + label + " .. OS Type not known, defaulting to LINUX");
        versionComponent_ = zelk::kLinuxComponent;
    }
    const std::string tail = " " + std::to_string(searchCount_) + " device.pkid, device.name FROM device, numplan, "
                                                                  "devicenumplanmap ";
    // The row limit is written TOP on Windows and FIRST on Linux. With a search count of 100 the
    // Linux text begins SELECT FIRST 100 device.pkid.
    if (versionComponent_ == zelk::kWindowsComponent) return " SELECT TOP" + tail;
    if (versionComponent_ == zelk::kLinuxComponent) return " SELECT FIRST" + tail;
    Error("9600", "Dorvan OS not recognized");
    Debug(unknownTrace);
    return {};
}

// Adds the conditions shared by the first page and the following ones. The text in after must be
// empty or begin with AND, because it is placed between two finished conditions.
std::string TZelk::TemplateSql(const std::string& head, bool ctiPortsOnly, const std::string& after) const
{
    std::string sql = head + " WHERE ( device.tkClass = 1 ) ";
    if (ctiPortsOnly) sql += " AND ( device.tkmodel=72 ) ";
    sql += after;
    // Leaves out devices with this product family's own name prefixes, the same four that
    // GetQUARNDevices looks for, so that they are not offered as templates.
    sql += " AND ((device.name NOT LIKE 'QGW%') AND (device.name NOT LIKE 'QSV%') AND (device.name NOT LIKE 'QPK%') "
           "AND (device.name NOT LIKE 'QPR%')) ";
    // With no local address the pattern becomes 'QSD-%' and leaves out marked devices of every
    // installation. Here the wide match excludes devices, so the query need not be dropped as it
    // is with OwnMarkLike.
    sql += " AND ((device.description NOT LIKE " + common::SQLQuoted("QSD-" + localMACAddress_ + "%") + ")) ";
    // Paging depends on this order: the next page asks for names after the last one received.
    sql += " AND ( device.pkid = devicenumplanmap.fkDevice ) AND ( devicenumplanmap.fkNumPlan = numplan.pkid ) ORDER "
           "BY device.name ";
    return sql;
}

TZelkList<TCTIDeviceNamesIDs> TZelk::GetTavikDevices(bool ctiPortsOnly)
{
    try {
        if (!CheckDVNVersion()) return nullptr;
        const std::string head =
            TemplateHead("GetTavikDevices", "TZelk.GetTavikDevices .. OS Type not known, Exiting....");
        if (head.empty()) return nullptr;
        const std::string reply = Query("GetTavikDevices", TemplateSql(head, ctiPortsOnly, ""));
        TZelkList<TCTIDeviceNamesIDs> list = reply.empty() ? nullptr : RowsForDeviceNameAndID(reply);
        // Full pages go on after the last name; a page size of 0 or less
        // would never end, so it reads one page only.
        const size_t pageSize = searchCount_ > 0 ? static_cast<size_t>(searchCount_) : 0;
        // A page that is not full shows that the server has no more rows, so no second request is
        // made.
        if (list && pageSize > 0 && list->size() == pageSize) {
            std::string last = list->back().Name;
            // With a page size of 100 and 250 rows under different names, the first query gives
            // 100 and the loop adds 100 and then 50, where it stops. With exactly 200 the last
            // request finds nothing and ends it.
            for (;;) {
                TZelkList<TCTIDeviceNamesIDs> page = GetTavikDevicesNext(last, ctiPortsOnly);
                if (!page || page->empty()) break;
                list->insert(list->end(), page->begin(), page->end());
                if (page->size() != pageSize) break;
                // Moves the starting point on; without it the same page would be fetched again and
                // again.
                last = page->back().Name;
            }
        }
        Debug("TZelk.GetTavikDevices .. Total Devices Found:" + std::to_string(list ? list->size() : 0));
        return list;
    } catch (...) {
        Debug("TZelk.GetTavikDevices..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

// Fetches the one page that follows lastName; the loop in GetTavikDevices puts the pages together.
// Null means no further rows or a failed query, and the loop ends in either case.
TZelkList<TCTIDeviceNamesIDs> TZelk::GetTavikDevicesNext(const std::string& lastName, bool ctiPortsOnly)
{
    try {
        const std::string head =
            TemplateHead("GetTavikDevicesNext", "GetTavikDevicesNext .. OS Type not known, Exiting....");
        if (head.empty()) return nullptr;
        // The comparison is strict, so the device that ended the previous page is not returned
        // again. It must use the same column as the ORDER BY in TemplateSql.
        const std::string reply = Query(
            "GetTavikDevicesNext",
            TemplateSql(head, ctiPortsOnly, " AND (device.name > " + common::SQLQuoted(lastName) + ")"));
        TZelkList<TCTIDeviceNamesIDs> list = reply.empty() ? nullptr : RowsForDeviceNameAndID(reply);
        Debug("TZelk.GetTavikDevicesNext .. Total Devices Found:" + std::to_string(list ? list->size() : 0));
        return list;
    } catch (...) {
        Debug("TZelk.GetTavikDevicesNext..EXCEPTION -> " + Message(std::current_exception()));
        return nullptr;
    }
}

}  // namespace admin
