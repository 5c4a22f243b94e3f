// The one HTTPS transport of the PBX's SOAP administration interface, shared
// by every client of that interface. A post verifies the chain and the host
// name (TLS 1.2 or later, the CA file the caller names or the system store),
// follows redirects only to https, never sends the credentials to another host
// than the one asked, and refuses replies above kMaxReply. It reports its raw
// outcome; each client maps it to its own error codes.
//
// Also here: the envelope writer (pugixml, so every value is escaped as the
// markup needs), the fixed names of the exchange and the fault readers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace common {

// The fixed names of the SOAP exchange.
namespace zelkns {
inline constexpr const char* kEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
// The query form of the schema namespaces (reads, SQL writes, the user,
// line and device reads and the removals) ...
inline constexpr const char* kSchemaInstance = "http://www.w3.org/2001/10/XMLSchema-instance";
inline constexpr const char* kSchema = "http://www.w3.org/2001/XMLSchema";
// ... and the older update form that the PBX wants on the add and update
// requests of lines, phones and route points.
inline constexpr const char* kUpdateSchemaInstance = "http://www.w3.org/2000/10/XMLSchema-instance";
inline constexpr const char* kUpdateSchema = "http://www.w3.org/1999/XMLSchema";
inline constexpr const char* kZelk = "urn:brenvo:pbx:zelk:1";
inline constexpr const char* kSchemaFile = "zelksoap.xsd";
}  // namespace zelkns

// Whether an operation's envelope takes the update form: addLine, addPhone,
// addCTIRoutePoint, updateLine, updatePhone and updateCTIRoutePoint.
bool UsesUpdateForm(std::string_view operation);

// One line of one device, as the PBX's administration clients hand it on.
struct TDeviceLinesProps {
    std::string DeviceName;
    std::string DeviceID;
    std::string DeviceDescription;
    std::string CSSID;
    std::string CSSName;
    std::string DirectoryNumber;
    std::string LineIndex;
    std::string PartitionID;
    std::string PartitionName;
};

struct TSoapPostSettings {
    std::string Url;  // https only
    std::string UserName;
    std::string Password;
    int32_t TimeOutMs = 10000;  // connect and whole exchange
    std::string CaFile;         // empty: the system store
    std::string ContentType = "text/xml";
    int32_t MaxRedirects = 5;  // https redirects followed at most
};

// How a post ended, classified from the libcurl result.
enum class TSoapFailure {
    None,            // a reply arrived (any HTTP status)
    TooLarge,        // reply above kMaxReply
    Refused,         // nobody listens
    ConnectTimeout,  // no connection within the time-out
    ReadTimeout,     // connected, no complete reply within the time-out
    SocketError,     // the connection broke while sending or receiving
    Other,           // anything else (TLS, a refused redirect, ...): see Detail
};

struct TSoapOutcome {
    int CurlCode = 0;  // the CURLcode
    bool Connected = false;
    long Status = 0;         // final HTTP status, 0 without a reply
    std::string StatusLine;  // "HTTP/1.1 503 Service Unavailable", trailing blanks removed
    std::string Body;
    std::string Detail;  // libcurl's error text
    TSoapFailure Failure = TSoapFailure::None;

    bool Success() const { return Failure == TSoapFailure::None && Status >= 200 && Status <= 299; }
};

class TSoapTransport {
public:
    // Replies above this size are refused.
    static constexpr size_t kMaxReply = 8u * 1024u * 1024u;
    // Trace texts are cut to this many bytes.
    static constexpr size_t kMaxTrace = 4096;

    // One POST of the request; never throws.
    static TSoapOutcome Post(const TSoapPostSettings& settings, const std::string& request);
};

// A text for a trace: cut to kMaxTrace bytes ("..." marks the cut), control
// characters escaped as \xNN.
std::string TraceText(std::string_view text);

// The envelope of one request: SOAP-ENV:Envelope (its schema namespaces in
// the operation's form), SOAP-ENV:Body and the operation element
// zelk:<operation> with its fixed attributes; fill writes the operation's
// content. Written without declaration or line breaks.
std::string SoapEnvelope(std::string_view operation, const std::function<void(pugi::xml_node)>& fill);
// The common case: one element <name>text</name> as the whole content.
std::string SoapEnvelope(std::string_view operation, const char* name, std::string_view text);

// The text between the first open and the first close after it; empty when
// either is missing.
std::string TextBetween(std::string_view text, std::string_view open, std::string_view close);
// Whether a reply holds a SOAP fault.
bool HasSoapFault(std::string_view reply);
// The fault's faultstring, zelk:code and zelk:message.
std::string SoapFaultString(std::string_view reply);
std::string ZelkFaultCode(std::string_view reply);
std::string ZelkFaultMessage(std::string_view reply);

}  // namespace common
