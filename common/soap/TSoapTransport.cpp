/*
 * Sends SOAP requests over HTTPS with libcurl, and builds and searches the XML they carry. A
 * caller makes the request text with SoapEnvelope, hands it to Post, and looks through the
 * returned body with the fault readers. During the transfer two callbacks fill a TReceived on
 * Post's stack, and afterwards Post turns that and the libcurl result into one TSoapOutcome. The
 * fault readers search for fixed tags in the text and do not parse it. Posts share only the
 * one-time start of libcurl.
 */
#include "common/soap/TSoapTransport.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace common {

namespace {

// Guards the process-wide libcurl start when several threads post at once. gCurlReady is written
// inside call_once and read after it. A failed start is not tried again: later posts end with "no
// HTTP client".
std::once_flag gCurlInit;
bool gCurlReady = false;

struct TCurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct TListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Both callbacks receive a pointer to this, so it has to outlive the transfer.
struct TReceived {
    std::string Body;
    std::string StatusLine;
    bool TooLarge = false;
};

// Returning fewer bytes than were offered makes libcurl end the transfer with a write error.
// TooLarge lets Post tell that case from other errors. The limit is checked before the append, so
// the body never grows past it; exactly kMaxReply bytes are still accepted.
size_t CollectBody(char* data, size_t size, size_t count, void* user)
{
    auto* received = static_cast<TReceived*>(user);
    const size_t n = size * count;
    if (received->Body.size() + n > TSoapTransport::kMaxReply) {
        received->TooLarge = true;
        return 0;  // aborts the transfer
    }
    received->Body.append(data, n);
    return n;
}

// Keeps the status line of the last response (a redirect or an
// authentication retry has one of its own).
size_t CollectHeader(char* data, size_t size, size_t count, void* user)
{
    auto* received = static_cast<TReceived*>(user);
    const size_t n = size * count;
    // libcurl passes header data without a closing zero, so the length has to come from n.
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
            line.remove_suffix(1);
        received->StatusLine.assign(line.substr(0, 256));
        // A new status line starts a new response, so body bytes of an earlier one must neither
        // precede the final reply nor count towards its size.
        received->Body.clear();
    }
    // Every header line is reported as taken, also those not kept; any other count would abort the
    // transfer.
    return n;
}

}  // namespace

// Runs the whole exchange on the calling thread and returns when it has ended. Failures are
// reported in the outcome: Failure gives the class, CurlCode and Detail the cause. Body is filled
// only when the transfer completed, whatever the HTTP status, so callers must still check
// Success().
TSoapOutcome TSoapTransport::Post(const TSoapPostSettings& settings, const std::string& request)
{
    TSoapOutcome outcome;
    std::call_once(gCurlInit, [] { gCurlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    std::unique_ptr<CURL, TCurlDeleter> curl(gCurlReady ? curl_easy_init() : nullptr);
    if (!curl) {
        outcome.CurlCode = CURLE_FAILED_INIT;
        outcome.Failure = TSoapFailure::Other;
        outcome.Detail = "no HTTP client";
        return outcome;
    }
    std::unique_ptr<curl_slist, TListDeleter> headers;
    const std::string contentType = "Content-Type: " + settings.ContentType;
    // curl_slist_append copies the text and returns the head of the list, so the pointer gives up
    // the list for the call and takes the result back.
    for (const std::string& header : {std::string("Accept: text/*"), contentType})
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    // Starts empty, so that the check after the transfer can tell whether libcurl wrote a message.
    char errorText[CURL_ERROR_SIZE] = {};
    TReceived received;
    // Zero or a negative value becomes 10 seconds. Passed on as it is, zero would mean no limit on
    // the whole transfer.
    const long timeOut = settings.TimeOutMs > 0 ? settings.TimeOutMs : 10000;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, settings.Url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(settings.MaxRedirects));
    // Credentials go to the PBX only, never to a host a redirect names.
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings.Password.c_str());
    // Two separate checks: the first verifies the certificate chain, the second that the
    // certificate names the host asked for.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!settings.CaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.CaFile.c_str());
    // The same limit applies to connecting and to the whole exchange, which includes connecting,
    // so the two do not add up.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeOut);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeOut);
    // Keeps libcurl from using signals for its time-outs, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the request here, so it must stay unchanged until the transfer ends.
    // The explicit size below spares libcurl from looking for a closing zero.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.Status);
    // Stays 0 when no connection was made, which later separates the two kinds of time-out.
    curl_off_t connected = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    outcome.CurlCode = rc;
    outcome.Connected = connected > 0;
    // Filled after a success too, then with libcurl's text for a good result.
    outcome.Detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    outcome.StatusLine = std::move(received.StatusLine);
    // Must come first: the aborted transfer also has an error code, which would otherwise be
    // classed as Other.
    if (received.TooLarge) {
        outcome.Failure = TSoapFailure::TooLarge;
        outcome.Detail = "Reply larger than " + std::to_string(kMaxReply) + " bytes";
    } else if (rc == CURLE_COULDNT_CONNECT) {
        outcome.Failure = TSoapFailure::Refused;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        // libcurl has one code for both time-outs. With a 10-second limit, a host that never
        // accepts gives ConnectTimeout, and one that accepts but does not finish its reply gives
        // ReadTimeout.
        outcome.Failure = outcome.Connected ? TSoapFailure::ReadTimeout : TSoapFailure::ConnectTimeout;
    } else if (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING) {
        outcome.Failure = TSoapFailure::SocketError;
    } else if (rc != CURLE_OK) {
        outcome.Failure = TSoapFailure::Other;
    } else {
        outcome.Body = std::move(received.Body);
        if (outcome.StatusLine.empty()) outcome.StatusLine = "HTTP/1.1 " + std::to_string(outcome.Status);
    }
    // A reply can break off after its headers, with 200 already received. Clearing the status
    // keeps that from looking like a complete reply; the status line stays for the trace.
    if (outcome.Failure != TSoapFailure::None) outcome.Status = 0;
    return outcome;
}

std::string TraceText(std::string_view text)
{
    std::string out;
    // The limit counts input bytes. An escaped byte becomes four characters, so the result can be
    // longer than kMaxTrace.
    const size_t n = std::min(text.size(), TSoapTransport::kMaxTrace);
    out.reserve(n + 16);
    for (size_t i = 0; i < n; ++i) {
        // Without the unsigned type, bytes from 0x80 up could be negative and pass for control
        // characters. They are copied unchanged, while a line feed becomes \x0A.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > n) out += "...";
    return out;
}

// The comparison is exact and case-sensitive; any other name, even an unknown one, gets the query
// form.
bool UsesUpdateForm(std::string_view operation)
{
    for (std::string_view name :
         {"addLine", "addPhone", "addCTIRoutePoint", "updateLine", "updatePhone", "updateCTIRoutePoint"})
        if (operation == name) return true;
    return false;
}

// Builds the tree in pugixml and prints it at the end. The callback gets the operation element
// after its fixed attributes are set, and the node is valid only during that call, because the
// document is local.
std::string SoapEnvelope(std::string_view operation, const std::function<void(pugi::xml_node)>& fill)
{
    pugi::xml_document document;
    pugi::xml_node envelope = document.append_child("SOAP-ENV:Envelope");
    const bool update = UsesUpdateForm(operation);
    envelope.append_attribute("xmlns:SOAP-ENV") = zelkns::kEnvelope;
    envelope.append_attribute("xmlns:xsi") = update ? zelkns::kUpdateSchemaInstance : zelkns::kSchemaInstance;
    envelope.append_attribute("xmlns:xsd") = update ? zelkns::kUpdateSchema : zelkns::kSchema;
    const std::string name = "zelk:" + std::string(operation);
    pugi::xml_node request = envelope.append_child("SOAP-ENV:Body").append_child(name.c_str());
    request.append_attribute("xmlns:zelk") = zelkns::kZelk;
    request.append_attribute("xsi:schemaLocation") = (std::string(zelkns::kZelk) + " " + zelkns::kSchemaFile).c_str();
    request.append_attribute("xsi:type") = "XRequest";
    request.append_attribute("sequence") = "1234";
    // An empty function is allowed and leaves the element without content; calling it would throw.
    if (fill) fill(request);
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

std::string SoapEnvelope(std::string_view operation, const char* name, std::string_view text)
{
    // A string_view need not end in a zero, but set_value expects a C string, hence the copy.
    // Escaping happens on saving: a<b is sent as a&lt;b.
    const std::string value(text);
    return SoapEnvelope(operation, [&](pugi::xml_node request) {
        request.append_child(name).append_child(pugi::node_pcdata).set_value(value.c_str());
    });
}

// For <a>x</a> with the tags <a> and </a>, the open tag is at 0, the search for the close starts
// at 3 and finds it at 4, which gives x. An empty element also gives an empty string, so the
// result does not tell it from a missing one. Entities such as &amp; are returned undecoded.
std::string TextBetween(std::string_view text, std::string_view open, std::string_view close)
{
    const size_t start = text.find(open);
    if (start == std::string_view::npos) return {};
    const size_t from = start + open.size();
    const size_t end = text.find(close, from);
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(from, end - from));
}

// Matches this exact tag, with this prefix and without attributes.
bool HasSoapFault(std::string_view reply)
{
    return reply.find("<SOAP-ENV:Fault>") != std::string_view::npos;
}

std::string SoapFaultString(std::string_view reply)
{
    return TextBetween(reply, "<faultstring>", "</faultstring>");
}

std::string ZelkFaultCode(std::string_view reply)
{
    return TextBetween(reply, "<zelk:code>", "</zelk:code>");
}

std::string ZelkFaultMessage(std::string_view reply)
{
    return TextBetween(reply, "<zelk:message>", "</zelk:message>");
}

}  // namespace common
