#include "tools/soapsim/daemon/TSoapSimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <pugixml.hpp>
#include <sstream>

namespace soapsim {

namespace {

constexpr size_t kMaxRequest = 1u << 20;
constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kZelkNs = "urn:brenvo:pbx:zelk:1";

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string Response(int status, const std::string& body, const std::string& extraHeaders = {})
{
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\nContent-Type: text/xml\r\n" +
           extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string Envelope(const std::string& inner)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kEnvelopeNs +
           "\"><SOAP-ENV:Body>" + inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool LoadLines(const std::string& path, std::vector<TSimLine>& lines, std::string& error)
{
    std::ifstream in(path);
    if (!in) return error = "cannot read " + path, false;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (text.empty() || text[0] == '#') continue;
        ctisim::TCtiSimLine line;
        if (!ctisim::ParseLine(text, line, error) || line.Words.empty() || line.Words[0] != "line")
            return error = path + ":" + std::to_string(number) + ": not a line record", false;
        lines.push_back({line.Text("name"), line.Text("desc"), line.Text("extension"), line.Text("index", "1"),
                         line.Text("partition"), line.Text("partitionName"), line.Text("css"), line.Text("cssName")});
    }
    return true;
}

}  // namespace

TSoapSimServer::TSoapSimServer(TSoapSimOptions options) : options_(std::move(options)) {}

TSoapSimServer::~TSoapSimServer()
{
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
    if (httpsFd_ >= 0) ::close(httpsFd_);
    if (controlFd_ >= 0) {
        ::close(controlFd_);
        ::unlink(options_.ControlPath.c_str());
    }
    if (context_ != nullptr) SSL_CTX_free(context_);
}

void TSoapSimServer::Log(const std::string& text) const
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::cerr << "soapsimd " << stamp << " " << text << std::endl;
}

bool TSoapSimServer::Listen(std::string& error)
{
    if (!options_.LinesFile.empty() && !LoadLines(options_.LinesFile, lines_, error)) return false;
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(context_, options_.CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, options_.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return error = "cannot load certificate " + options_.CertFile + " or key " + options_.KeyFile, false;
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);

    httpsFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(httpsFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.Port);
    if (::bind(httpsFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(httpsFd_, 64) != 0)
        return error = "cannot listen on 127.0.0.1:" + std::to_string(options_.Port) + ": " + std::strerror(errno), false;
    socklen_t len = sizeof addr;
    ::getsockname(httpsFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    options_.Port = ntohs(addr.sin_port);

    sockaddr_un unixAddr{};
    unixAddr.sun_family = AF_UNIX;
    const std::string& path = options_.ControlPath;
    if (path.empty() || path.size() >= sizeof unixAddr.sun_path) return error = "bad control socket path", false;
    std::memcpy(unixAddr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    controlFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t old = ::umask(0177);
    const int bound = ::bind(controlFd_, reinterpret_cast<sockaddr*>(&unixAddr), sizeof unixAddr);
    ::umask(old);
    if (bound != 0 || ::listen(controlFd_, 16) != 0)
        return error = "cannot listen on " + path + ": " + std::strerror(errno), false;
    Log("listening on 127.0.0.1:" + std::to_string(options_.Port) + " and " + path + ", " +
        std::to_string(lines_.size()) + " device lines");
    return true;
}

void TSoapSimServer::Run(int stopFd)
{
    for (;;) {
        pollfd fds[3] = {{httpsFd_, POLLIN, 0}, {controlFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[2].revents != 0) return;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(httpsFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) workers_.emplace_back([this, fd] { Serve(fd); });
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) HandleControl(fd);
        }
    }
}

void TSoapSimServer::Serve(int fd)
{
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        // The peer refused our certificate (or spoke no TLS): nothing was asked.
        if (options_.Verbose) Log("handshake failed");
        SSL_free(ssl);
        ::close(fd);
        return;
    }
    std::string in;
    char buffer[16384];
    size_t headerEnd = std::string::npos;
    size_t length = 0;
    std::string method, path, authorization;
    for (;;) {
        if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
            std::istringstream headers(in.substr(0, headerEnd));
            std::string line;
            std::getline(headers, line);
            std::istringstream first(line);
            first >> method >> path;
            while (std::getline(headers, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                const size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                const std::string name = Lower(line.substr(0, colon));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                if (name == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
                if (name == "authorization") authorization = value;
            }
            headerEnd += 4;
        }
        if (headerEnd != std::string::npos && in.size() >= headerEnd + length) break;
        if (in.size() > kMaxRequest) break;
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        in.append(buffer, static_cast<size_t>(n));
    }
    if (headerEnd != std::string::npos) {
        const std::string body = in.substr(headerEnd, length);
        const std::string reply = Answer(method, path, authorization, body);
        size_t sent = 0;
        while (sent < reply.size()) {
            const int n = SSL_write(ssl, reply.data() + sent, static_cast<int>(std::min<size_t>(reply.size() - sent, 1 << 20)));
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

bool TSoapSimServer::ParseNumber(const std::string& sql, std::string& number, bool& prefix)
{
    static const std::string kExact = "dnorpattern = '";
    static const std::string kLike = "dnorpattern LIKE '";
    size_t at = sql.find(kExact);
    prefix = false;
    if (at != std::string::npos) {
        at += kExact.size();
    } else if ((at = sql.find(kLike)) != std::string::npos) {
        at += kLike.size();
        prefix = true;
    } else {
        return false;
    }
    number.clear();
    for (size_t i = at; i < sql.size(); ++i) {
        if (sql[i] != '\'') {
            number += sql[i];
        } else if (i + 1 < sql.size() && sql[i + 1] == '\'') {
            number += '\'';
            ++i;
        } else {
            if (prefix) {
                if (number.empty() || number.back() != '%') return false;
                number.pop_back();
            }
            return true;
        }
    }
    return false;
}

std::string TSoapSimServer::Rows(const std::string& number, bool prefix, bool primary, bool shortRows) const
{
    std::string rows;
    for (const TSimLine& l : lines_) {
        const bool match = prefix ? l.Extension.starts_with(number) : l.Extension == number;
        if (!match || (primary && l.Index != "1")) continue;
        rows += "<row><name>" + Escape(l.Name) + "</name><description>" + Escape(l.Desc) + "</description>";
        rows += "<extension>" + Escape(l.Extension) + "</extension>";
        if (!shortRows) {
            rows += "<numplanindex>" + Escape(l.Index) + "</numplanindex><fkroutepartition>" + Escape(l.Partition) +
                    "</fkroutepartition><fkcallingsearchspace_sharedlineappear>" + Escape(l.Css) +
                    "</fkcallingsearchspace_sharedlineappear><routepartitionname>" + Escape(l.PartitionName) +
                    "</routepartitionname><callingsearchspacename>" + Escape(l.CssName) + "</callingsearchspacename>";
        }
        rows += "</row>";
    }
    return rows;
}

std::string TSoapSimServer::Answer(const std::string& method, const std::string& path,
                                   const std::string& authorization, const std::string& body)
{
    if (method != "POST" || path != options_.Path) return Response(404, "");
    std::string user;
    std::string password;
    if (authorization.starts_with("Basic ")) {
        const std::string coded = authorization.substr(6);
        std::string decoded(coded.size(), '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                      reinterpret_cast<const unsigned char*>(coded.data()), static_cast<int>(coded.size()));
        if (n > 0) {
            decoded.resize(static_cast<size_t>(n));
            while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
            const size_t colon = decoded.find(':');
            if (colon != std::string::npos) user = decoded.substr(0, colon), password = decoded.substr(colon + 1);
        }
    }
    if (user != options_.UserName || password != options_.Password) {
        if (options_.Verbose) Log("refused credentials of user '" + user + "'");
        return Response(401, "", "WWW-Authenticate: Basic realm=\"soapsim\"\r\n");
    }
    pugi::xml_document document;
    const bool valid = static_cast<bool>(document.load_buffer(body.data(), body.size()));
    std::string sql;
    if (valid) {
        if (auto node = document.select_node("//*[local-name()='sql']")) sql = node.node().text().get();
    }
    std::string number;
    bool prefix = false;
    const bool parsed = ParseNumber(sql, number, prefix);
    const bool primary = sql.find("numplanindex = 1") != std::string::npos;
    TFault fault;
    {
        std::scoped_lock lock(mutex_);
        ++requests_;
        lastUser_ = user;
        lastXmlValid_ = valid;
        lastNumber_ = number;
        lastKind_ = !parsed ? "none" : prefix ? "prefix" : "exact";
        fault = fault_;
    }
    if (options_.Verbose) Log("request for '" + number + "'" + (prefix ? " (prefix)" : ""));
    if (fault.Kind == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(fault.Ms));
    if (fault.Kind == "status") return Response(fault.Status, "<error/>");
    if (fault.Kind == "redirect") return Response(307, "", "Location: " + fault.Location + "\r\n");
    if (!valid || !parsed) return Response(500, Envelope("<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>bad request</faultstring></SOAP-ENV:Fault>"));
    const std::string rows = Rows(number, prefix, primary, fault.Kind == "short");
    const std::string result = std::string("<zelk:executeSQLQueryResponse xmlns:zelk=\"") + kZelkNs + "\"><return>" +
                               rows + "</return></zelk:executeSQLQueryResponse>";
    if (fault.Kind == "soapfault") {
        std::string inner = "<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>" + Escape(fault.Message) +
                            "</faultstring><detail><zelk:error xmlns:zelk=\"" + kZelkNs + "\"><zelk:code>" +
                            Escape(fault.Code) + "</zelk:code><zelk:message>" + Escape(fault.Message) +
                            "</zelk:message></zelk:error></detail></SOAP-ENV:Fault>";
        if (fault.Rows) inner += result;
        return Response(500, Envelope(inner));
    }
    if (fault.Kind == "malformed") return Response(200, "<SOAP-ENV:Envelope><row><name>SEP");
    if (fault.Kind == "large") {
        const std::string padding(static_cast<size_t>(fault.MiB) << 20, ' ');
        return Response(200, Envelope(result + "<!--" + padding + "-->"));
    }
    return Response(200, Envelope(result));
}

void TSoapSimServer::HandleControl(int fd)
{
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string in;
    char buffer[4096];
    for (;;) {
        size_t end;
        while ((end = in.find('\n')) != std::string::npos) {
            const std::string text = in.substr(0, end);
            in.erase(0, end + 1);
            ctisim::TCtiSimLine request;
            std::string error;
            std::vector<std::pair<std::string, std::string>> answer;
            int32_t rc = -4;
            std::string seq = "0";
            if (!ctisim::ParseLine(text, request, error)) {
                answer.emplace_back("error", error);
            } else if (request.Words.size() < 2) {
                answer.emplace_back("error", "a request is SEQ COMMAND key=value ...");
            } else {
                seq = request.Words[0];
                rc = Control(request, answer);
            }
            ctisim::TCtiSimLineWriter writer;
            writer.Word("@").Word(seq).Word(std::to_string(rc));
            for (const auto& [key, value] : answer) writer.Field(key, value);
            const std::string out = writer.Text();
            if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || in.size() > kMaxRequest) break;
        in.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
}

int32_t TSoapSimServer::Control(const ctisim::TCtiSimLine& request,
                                std::vector<std::pair<std::string, std::string>>& answer)
{
    const std::string& command = request.Words[1];
    const auto bad = [&](const std::string& why) {
        answer.emplace_back("error", why);
        return -4;
    };
    std::scoped_lock lock(mutex_);
    if (command == "state") {
        answer.emplace_back("requests", std::to_string(requests_));
        answer.emplace_back("number", lastNumber_);
        answer.emplace_back("match", lastKind_);
        answer.emplace_back("user", lastUser_);
        answer.emplace_back("xml", lastXmlValid_ ? "valid" : "invalid");
        answer.emplace_back("fault", fault_.Kind);
        return 0;
    }
    if (command != "fault") return bad("unknown command: " + command);
    TFault fault;
    fault.Kind = request.Text("kind", "none");
    if (fault.Kind == "status") {
        if (!request.Int("code", fault.Status, 0) || fault.Status < 300 || fault.Status > 599)
            return bad("status needs code= (300 to 599)");
    } else if (fault.Kind == "soapfault") {
        fault.Code = request.Text("code", "5000");
        fault.Message = request.Text("message", "Simulated fault");
        fault.Rows = request.Text("rows") == "1";
    } else if (fault.Kind == "delay") {
        if (!request.Int("ms", fault.Ms, -1) || fault.Ms < 0) return bad("delay needs ms= (0 or more)");
    } else if (fault.Kind == "large") {
        if (!request.Int("mib", fault.MiB, -1) || fault.MiB < 0 || fault.MiB > 64) return bad("large needs mib= (0 to 64)");
    } else if (fault.Kind == "redirect") {
        fault.Location = request.Text("location");
        if (fault.Location.empty()) return bad("redirect needs location=");
    } else if (fault.Kind != "none" && fault.Kind != "malformed" && fault.Kind != "short") {
        return bad("unknown fault kind: " + fault.Kind);
    }
    fault_ = fault;
    return 0;
}

}  // namespace soapsim
