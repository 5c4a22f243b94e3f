#include "Server/Source/telephony/soap/TZelk.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "common/ExceptionText.h"
#include "common/SQLText.h"

namespace server::soap {

namespace {

std::once_flag gCurlInit;

struct TCurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct TListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct TBody {
    std::string Text;
    bool TooLarge = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* body = static_cast<TBody*>(user);
    const size_t n = size * count;
    if (body->Text.size() + n > TZelk::kMaxReply) {
        body->TooLarge = true;
        return 0;  // aborts the transfer
    }
    body->Text.append(data, n);
    return n;
}

std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t start = text.find(open);
    if (start == std::string::npos) return {};
    const size_t from = start + open.size();
    const size_t end = text.find(close, from);
    if (end == std::string::npos) return {};
    return text.substr(from, end - from);
}

// The status line texts of the statuses that have their own error codes.
struct TStatusCode {
    long Status;
    const char* Code;
    const char* Text;
};
constexpr TStatusCode kStatusCodes[] = {
    {503, "9400", "HTTP/1.1 503 Service Unavailable"},
    {403, "9550", "HTTP/1.1 403 Access to the requested resource has been denied"},
    {401, "9500", "HTTP/1.1 401 Unauthorized"},
};

}  // namespace

TZelk::TZelk(std::string server, int32_t port, std::string userName, std::string password, int32_t timeOut,
             int32_t pageSize, std::string dvnVersion, std::string caFile)
    : dvnVersion_(std::move(dvnVersion)), timeOut_(timeOut > 0 ? timeOut : kDefaultTimeOut), pageSize_(pageSize),
      caFile_(std::move(caFile))
{
    try {
        std::call_once(gCurlInit, [] {
            if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl did not start");
        });
        settings_.Server = std::move(server);
        settings_.Port = port;
        settings_.UserName = std::move(userName);
        settings_.Password = std::move(password);
        settings_.Path = dvnVersion_.starts_with("4.3") ? "/DVNApi/Zelk/V1/soapisapi.dll" : "/zelk";
    } catch (...) {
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

TZelk::TSettings TZelk::Snapshot() const
{
    std::scoped_lock lock(mutex_);
    return settings_;
}

std::string TZelk::UrlOf(const TSettings& settings)
{
    return "https://" + settings.Server + ":" + std::to_string(settings.Port) + settings.Path;
}

void TZelk::SetServer(const std::string& server)
{
    std::scoped_lock lock(mutex_);
    settings_.Server = server;
    settings_.Path = "/zelk";
    dvnVersion_.clear();
}

void TZelk::SetPort(int32_t port)
{
    std::scoped_lock lock(mutex_);
    settings_.Port = port;
}

void TZelk::SetUserName(const std::string& userName)
{
    std::scoped_lock lock(mutex_);
    settings_.UserName = userName;
}

void TZelk::SetPassword(const std::string& password)
{
    std::scoped_lock lock(mutex_);
    settings_.Password = password;
}

std::string TZelk::Server() const { return Snapshot().Server; }
int32_t TZelk::Port() const { return Snapshot().Port; }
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
    std::string out;
    const size_t n = std::min(text.size(), kMaxTrace);
    out.reserve(n + 16);
    for (size_t i = 0; i < n; ++i) {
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

std::string TZelk::PostRequest(const std::string& request)
{
    const TSettings settings = Snapshot();
    std::string code;
    std::string message;
    TBody body;
    try {
        std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
        if (!curl) throw std::runtime_error("no HTTP client");
        std::unique_ptr<curl_slist, TListDeleter> headers;
        for (const char* header : {"Accept: text/*", "Content-Type: text/xml"})
            headers.reset(curl_slist_append(headers.release(), header));
        char errorText[CURL_ERROR_SIZE] = {};
        CURL* c = curl.get();
        const std::string url = UrlOf(settings);
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        // Credentials go to the PBX only, never to a host a redirect names.
        curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERNAME, settings.UserName.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, settings.Password.c_str());
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (!caFile_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile_.c_str());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeOut_));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeOut_));
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
        const CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t connected = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
        const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
        if (body.TooLarge) {
            code = "9000", message = "Reply larger than " + std::to_string(kMaxReply) + " bytes";
        } else if (rc == CURLE_COULDNT_CONNECT) {
            code = "9750", message = "Connection refused";
        } else if (rc == CURLE_OPERATION_TIMEDOUT) {
            if (connected == 0) code = "10000", message = "Connect timed out";
            else code = "9755", message = "Read Timeout";
        } else if (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING) {
            code = "9700", message = "Socket Error";
        } else if (rc != CURLE_OK) {
            code = "9000", message = detail;
        } else if (status < 200 || status > 299) {
            // A SOAP fault comes with a server error status: its body is the reply.
            if (status == 500 && body.Text.find("<SOAP-ENV:Fault>") != std::string::npos) {
                Debug("TZelk.PostRequest.. Message Reply:" + TraceText(body.Text));
                return body.Text;
            }
            code = "9000", message = "HTTP/1.1 " + std::to_string(status);
            for (const TStatusCode& s : kStatusCodes)
                if (s.Status == status) code = s.Code, message = s.Text;
        }
    } catch (...) {
        code = "9000", message = common::CurrentExceptionText();
    }
    if (!code.empty()) {
        Debug("TZelk.PostRequest..EXCEPTION -> " + message);
        Error(code, message);
        return {};
    }
    Debug("TZelk.PostRequest.. Message Reply:" + TraceText(body.Text));
    return body.Text;
}

std::string TZelk::LinesRequest(const std::string& directoryNumber, bool primaryOnly)
{
    std::string number = directoryNumber;
    const size_t star = number.find('*');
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
    if (prefix) sql += "WHERE ( numplan.dnorpattern LIKE '" + common::SQLEscape(number) + "%' ) AND ";
    else sql += "WHERE ( numplan.dnorpattern = " + common::SQLQuoted(number) + " ) AND ";
    sql += "      ( numplan.pkid = DeviceNumPlanMap.fkNumPlan ) AND "
           "      ( device.pkid = DeviceNumPlanMap.fkDevice ) ";
    if (primaryOnly) sql += "      AND (devicenumplanmap.numplanindex = 1)";

    pugi::xml_document document;
    pugi::xml_node envelope = document.append_child("SOAP-ENV:Envelope");
    envelope.append_attribute("xmlns:SOAP-ENV") = zelkns::kEnvelope;
    envelope.append_attribute("xmlns:xsi") = zelkns::kSchemaInstance;
    envelope.append_attribute("xmlns:xsd") = zelkns::kSchema;
    pugi::xml_node query = envelope.append_child("SOAP-ENV:Body").append_child("zelk:executeSQLQuery");
    query.append_attribute("xmlns:zelk") = zelkns::kZelk;
    query.append_attribute("xsi:schemaLocation") = (std::string(zelkns::kZelk) + " " + zelkns::kSchemaFile).c_str();
    query.append_attribute("xsi:type") = "XRequest";
    query.append_attribute("sequence") = "1234";
    query.append_child("sql").append_child(pugi::node_pcdata).set_value(sql.c_str());
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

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
            std::scoped_lock lock(mutex_);
            lastReply_ = reply;
        }
        if (reply.empty()) return {};
        common::FireEvent(OnZelkResponse, TZelkResponse{});
        if (reply.find("<SOAP-ENV:Fault>") != std::string::npos) {
            const std::string code = ParseFErrorCodeInXML(reply);
            const std::string desc = ParseFErrorDescInXML(reply);
            {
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
    const pugi::xpath_node_set found = document.select_nodes("//*[local-name()='row']");
    for (const pugi::xpath_node& node : found) {
        TDeviceLinesProps row;
        std::string* fields[] = {&row.DeviceName, &row.DeviceDescription, &row.Extension,
                                 &row.LineIndex, &row.RoutePartitionKey, &row.CallingSearchSpaceKey,
                                 &row.RoutePartitionName, &row.CallingSearchSpaceName};
        size_t index = 0;
        for (pugi::xml_node child = node.node().first_child(); child && index < 8; child = child.next_sibling())
            *fields[index++] = child.text().get();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string TZelk::ParseFErrorCodeInXML(const std::string& reply)
{
    return Between(reply, "<zelk:code>", "</zelk:code>");
}

std::string TZelk::ParseFErrorDescInXML(const std::string& reply)
{
    return Between(reply, "<zelk:message>", "</zelk:message>");
}

}  // namespace server::soap
