/*
 * Simulates a PBX's SOAP administration interface over HTTPS, backed by an in-memory SQLite
 * database. Listen loads the model and opens the loopback TLS port and the Unix control socket;
 * Run then accepts connections, giving each HTTPS client a thread and serving control clients
 * itself. A request goes from Serve through Answer to the method for its operation and returns as
 * a SOAP envelope. mutex_ guards the recorded requests, the platform and the fault to inject,
 * while modelMutex_ guards the database; where both are held, mutex_ is taken first.
 */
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
#include <regex>
#include <sqlite3.h>
#include <sstream>

namespace soapsim {

namespace {

// 1 MiB, or 1,048,576 bytes. Serve and HandleControl compare their buffers with it between reads,
// so a buffer can exceed it by up to one read before the loop stops.
constexpr size_t kMaxRequest = 1u << 20;
constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kZelkNs = "urn:brenvo:pbx:zelk:1";

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b & c
// becomes a&lt;b &amp; c. The apostrophe stays as it is, which is enough because the attributes
// built here are enclosed in double quotes.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The control command can inject statuses from 300 to 599, so unlisted ones are normal here: 418
// goes out as "418 Status".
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

// extraHeaders is pasted in as it stands, so a header passed there must end with its own CRLF or
// it would run into Content-Length. The length counts bytes of the body. The connection is
// announced as closing because Serve handles one request and then closes.
std::string Response(int status, const std::string& body, const std::string& extraHeaders = {})
{
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\nContent-Type: text/xml\r\n" +
           extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The inner text goes in unescaped because it is markup; callers run values through Escape before
// they get here.
std::string Envelope(const std::string& inner)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kEnvelopeNs +
           "\"><SOAP-ENV:Body>" + inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string Lower(std::string text)
{
    // The cast to unsigned char matters for bytes above 127: std::tolower is undefined for
    // negative values other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Appends one record per "line" entry of the file. The first entry that does not parse, or that
// starts with another word, ends the load with false; entries read before it stay in the vector.
bool LoadLines(const std::string& path, std::vector<TSimLine>& lines, std::string& error)
{
    std::ifstream in(path);
    // The comma form used throughout assigns the error text first and then returns false.
    if (!in) return error = "cannot read " + path, false;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        // Counted before blank lines and comments are skipped, so the number in an error message
        // is the real line number in the file.
        ++number;
        // A comment is recognized by # in the first column; with blanks before it the line goes to
        // the parser like a record.
        if (text.empty() || text[0] == '#') continue;
        ctisim::TCtiSimLine line;
        if (!ctisim::ParseLine(text, line, error) || line.Words.empty() || line.Words[0] != "line")
            return error = path + ":" + std::to_string(number) + ": not a line record", false;
        lines.push_back({line.Text("name"), line.Text("desc"), line.Text("extension"), line.Text("index", "1"),
                         line.Text("partition"), line.Text("partitionName"), line.Text("css"), line.Text("cssName")});
    }
    return true;
}

// The PBX's configuration tables as far as its clients read or change them.
constexpr const char* kSchemaSql = R"SQL(
CREATE TABLE device (pkid TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, description TEXT DEFAULT '',
  tkmodel INTEGER DEFAULT 7, tkproduct INTEGER DEFAULT 7, fkcallingsearchspace TEXT, tkclass INTEGER DEFAULT 1,
  fkaarneighborhood TEXT);
CREATE TABLE numplan (pkid TEXT PRIMARY KEY, dnorpattern TEXT NOT NULL, fkroutepartition TEXT,
  fkcallingsearchspace_sharedlineappear TEXT, description TEXT DEFAULT '', tkpatternusage INTEGER DEFAULT 2,
  fkaarneighborhood TEXT, fkvoicemessagingprofile TEXT, tkautoanswer INTEGER DEFAULT 0,
  tkpatternprecedence INTEGER DEFAULT 5, tkreleasecausevalue INTEGER DEFAULT 0, alertingname TEXT DEFAULT '',
  cssforcfa INTEGER DEFAULT 0, networkholdmohaudiosourceid TEXT DEFAULT '', userholdmohaudiosourceid TEXT DEFAULT '',
  cfadestination TEXT DEFAULT '', cfavoicemailenabled TEXT DEFAULT 'f', fkcallingsearchspace_cfa TEXT,
  fkcallingsearchspace_scfa TEXT, cfbdestination TEXT DEFAULT '', cfbvoicemailenabled TEXT DEFAULT 'f',
  fkcallingsearchspace_cfb TEXT, cfbintdestination TEXT DEFAULT '', cfbintvoicemailenabled TEXT DEFAULT 'f',
  fkcallingsearchspace_cfbint TEXT, cfnadestination TEXT DEFAULT '', cfnavoicemailenabled TEXT DEFAULT 'f',
  fkcallingsearchspace_cfna TEXT, cfnaduration TEXT DEFAULT '', cfnaintdestination TEXT DEFAULT '',
  cfnaintvoicemailenabled TEXT DEFAULT 'f', fkcallingsearchspace_cfnaint TEXT, cfaptdestination TEXT DEFAULT '',
  cfaptvoicemailenabled TEXT DEFAULT 'f', fkcallingsearchspace_cfapt TEXT, cfaptduration TEXT DEFAULT '',
  pffdestination TEXT DEFAULT '', pffvoicemailenabled TEXT DEFAULT 'f', fkcallingsearchspace_pff TEXT,
  pffintdestination TEXT DEFAULT '', pffintvoicemailenabled TEXT DEFAULT 'f', fkcallingsearchspace_pffint TEXT,
  devicefailuredn TEXT DEFAULT '', cfdfvoicemailenabled TEXT DEFAULT 'f', fkcallingsearchspace_devicefailure TEXT);
CREATE TABLE devicenumplanmap (pkid TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
  fkdevice TEXT NOT NULL, fknumplan TEXT NOT NULL, numplanindex INTEGER DEFAULT 1, label TEXT DEFAULT '',
  display TEXT DEFAULT '', maxnumcalls INTEGER DEFAULT 2, busytrigger INTEGER DEFAULT 1,
  callinfodisplaymask INTEGER DEFAULT 0, labelascii TEXT DEFAULT '', displayascii TEXT DEFAULT '',
  e164mask TEXT DEFAULT '', dialplanwizardgenid TEXT, tkringsetting INTEGER DEFAULT 4, tkmwlpolicy INTEGER DEFAULT 0);
CREATE TABLE aarneighborhood (pkid TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE voicemessagingprofile (pkid TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE typepatternusage (enum INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE typeautoanswer (enum INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE typepatternprecedence (enum INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE typereleasecausevalue (enum INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE typeringsetting (enum INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE typemwlpolicy (enum INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO typepatternusage VALUES (2, 'Device');
INSERT INTO typeautoanswer VALUES (0, 'Auto Answer Off');
INSERT INTO typepatternprecedence VALUES (5, 'Default');
INSERT INTO typereleasecausevalue VALUES (0, 'No Error');
INSERT INTO typeringsetting VALUES (4, 'Ring');
INSERT INTO typemwlpolicy VALUES (0, 'Use System Policy');
CREATE TABLE routepartition (pkid TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT DEFAULT '');
CREATE TABLE callingsearchspace (pkid TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT DEFAULT '');
CREATE TABLE enduser (pkid TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))), userid TEXT NOT NULL UNIQUE,
  firstname TEXT DEFAULT '', middlename TEXT DEFAULT '', lastname TEXT DEFAULT '', telephonenumber TEXT DEFAULT '',
  mobile TEXT DEFAULT '', homephone TEXT DEFAULT '', pager TEXT DEFAULT '', mailid TEXT DEFAULT '',
  department TEXT DEFAULT '', title TEXT DEFAULT '', manager TEXT DEFAULT '', status INTEGER DEFAULT 1);
CREATE TABLE enduserdevicemap (pkid TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
  fkenduser TEXT NOT NULL, fkdevice TEXT NOT NULL, defaultprofile TEXT DEFAULT 'f', description TEXT DEFAULT '',
  tkuserassociation INTEGER DEFAULT 1);
CREATE TABLE ProcessNode (pkid TEXT PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE ComponentVersion (pkid TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
  softwarecomponent TEXT NOT NULL, version TEXT DEFAULT '', fkprocessnode TEXT);
CREATE TABLE ProductSupportsFeature (pkid TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
  tkmodel INTEGER, tkproduct INTEGER, tksupportsfeature INTEGER, param TEXT DEFAULT '');
CREATE TRIGGER device_gone AFTER DELETE ON device BEGIN
  DELETE FROM devicenumplanmap WHERE fkdevice = OLD.pkid; DELETE FROM enduserdevicemap WHERE fkdevice = OLD.pkid; END;
CREATE TRIGGER numplan_in_use BEFORE DELETE ON numplan
  WHEN EXISTS (SELECT 1 FROM devicenumplanmap WHERE fknumplan = OLD.pkid) AND (SELECT substr(version, 1, 1) FROM
  ComponentVersion WHERE fkprocessnode IN (SELECT pkid FROM ProcessNode WHERE NOT (name = 'EnterpriseWideData'))
  ORDER BY rowid LIMIT 1) = '4'
  BEGIN SELECT RAISE(ABORT, 'line is in use by a device'); END;
CREATE TRIGGER numplan_gone AFTER DELETE ON numplan BEGIN DELETE FROM devicenumplanmap WHERE fknumplan = OLD.pkid; END;
)SQL";

// Owns one prepared statement and finalizes it at the end of the scope, on early returns too.
// Finalizing a null handle does nothing, so a failed Prepare needs no special case. Pass it by
// reference: a copy would finalize the same handle twice. A statement left unfinalized would keep
// sqlite3_close from closing the model.
struct TStatement {
    sqlite3_stmt* Handle = nullptr;
    ~TStatement() { sqlite3_finalize(Handle); }
};

// Compiles the first statement of the text and ignores what follows it, because no tail pointer is
// passed. The error text is read at once, since the next call on the connection may replace it.
bool Prepare(sqlite3* db, const std::string& sql, TStatement& statement, std::string& error)
{
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement.Handle, nullptr) == SQLITE_OK)
        return true;
    error = sqlite3_errmsg(db);
    return false;
}

// Runs one statement with text parameters.
bool RunSql(sqlite3* db, const std::string& sql, const std::vector<std::string>& values, std::string& error)
{
    // For statements that return no rows: a row would count as failure, since the step has to end
    // in SQLITE_DONE. Callers hold the model's lock. Numbers go in as text too; a column declared
    // INTEGER converts them, so "10" for tkclass is stored as the integer 10.
    TStatement s;
    if (!Prepare(db, sql, s, error)) return false;
    // SQLite numbers parameters from 1, the vector from 0. SQLITE_TRANSIENT makes SQLite copy each
    // text, and the length -1 makes it read up to the first NUL.
    for (size_t i = 0; i < values.size(); ++i)
        sqlite3_bind_text(s.Handle, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s.Handle) != SQLITE_DONE) return error = sqlite3_errmsg(db), false;
    return true;
}

// Copies the column, since SQLite's pointer becomes invalid on the next step, reset or finalize.
// NULL comes back as an empty string, so callers cannot tell the two apart here.
std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

// The first word of a statement, upper-cased: the model takes only queries
// and row changes from the network, never a statement that reaches files
// (ATTACH, VACUUM INTO) or the database's settings.
std::string FirstWord(const std::string& sql)
{
    // Skips leading white space and stops at the first character that is not a letter: "  select
    // name" gives "SELECT". A statement starting with a comment or a parenthesis gives an empty
    // word, which Query and Update both refuse.
    size_t at = 0;
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
    std::string word;
    while (at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at])))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at++])));
    return word;
}

// The plain form of a fault, without a code in a detail element. Answer sends it with status 500;
// refused item operations get a longer form there.
std::string Fault(const std::string& text)
{
    return Envelope("<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>" + Escape(text) +
                    "</faultstring></SOAP-ENV:Fault>");
}

// What is wrong with a request's envelope, or empty: the PBX takes the add
// and update requests of lines, phones and route points only with the older
// schema namespaces (2000/10 and 1999), every other request with the query
// form (2001/10 and 2001), and each naming its schema document.
std::string EnvelopeFormError(const pugi::xml_document& document, pugi::xml_node request,
                              const std::string& operation)
{
    // Exact names decide here, so updateUser and executeSQLUpdate belong to the query form
    // although their names speak of updates.
    bool update = false;
    for (const char* name :
         {"addLine", "addPhone", "addCTIRoutePoint", "updateLine", "updatePhone", "updateCTIRoutePoint"})
        update = update || operation == name;
    // pugixml does not resolve namespaces, so the declarations are read as ordinary attributes
    // under their literal names. An envelope that binds the same namespaces to other prefixes, or
    // leaves them out, yields empty strings and is refused.
    const pugi::xml_node envelope = document.document_element();
    const std::string xsi = envelope.attribute("xmlns:xsi").value();
    const std::string xsd = envelope.attribute("xmlns:xsd").value();
    const char* wantXsi =
        update ? "http://www.w3.org/2000/10/XMLSchema-instance" : "http://www.w3.org/2001/10/XMLSchema-instance";
    const char* wantXsd = update ? "http://www.w3.org/1999/XMLSchema" : "http://www.w3.org/2001/XMLSchema";
    if (xsi != wantXsi || xsd != wantXsd)
        return operation + " needs the " + (update ? "update" : "query") + " form of the envelope (xsi " + wantXsi +
               ", xsd " + wantXsd + ")";
    // The blank in front of the file name is part of the test. A schemaLocation pairs a namespace
    // with a document, so "urn:x zelksoap.xsd" passes while "zelksoap.xsd" by itself does not.
    const std::string location = request.attribute("xsi:schemaLocation").value();
    if (!location.ends_with(" zelksoap.xsd")) return operation + " names no schema document zelksoap.xsd";
    return {};
}

}  // namespace

// Just keeps the options; files, database and sockets wait for Listen, which can report an error.
TSoapSimServer::TSoapSimServer(TSoapSimOptions options) : options_(std::move(options)) {}

// Expects Run to have returned, because Run appends to workers_ without a lock. The order matters:
// worker threads use the TLS context and the model until they end, so they are joined before
// either is released. A worker waiting for a silent client ends after its receive timeout of 10
// seconds, so this can take a while.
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
    if (model_ != nullptr) sqlite3_close(model_);
}

// Called from worker threads as well as the main loop, hence localtime_r with a buffer of its own
// instead of localtime's shared one. The stamp takes 19 characters and the terminator, so 32 bytes
// suffice.
void TSoapSimServer::Log(const std::string& text) const
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::cerr << "soapsimd " << stamp << " " << text << std::endl;
}

// Has to succeed before Run is called. The steps depend on each other: LoadModel reads the lines_
// filled first, and the sockets open once the model and the certificate are ready, so no client
// can connect to a half-prepared server. On failure what was opened stays in the members for the
// destructor to release.
bool TSoapSimServer::Listen(std::string& error)
{
    if (!options_.LinesFile.empty() && !LoadLines(options_.LinesFile, lines_, error)) return false;
    // Uses PathServes to test the platform name. WINDOWS is asked for its own path and every other
    // name for the Linux one, so LINUX passes while a name such as "OTHER" serves nothing and is
    // refused.
    if (!PathServes(options_.Platform, options_.Platform == "WINDOWS" ? "/DVNApi/Zelk/V1/soapisapi.dll" : "/zelk"))
        return error = "unknown platform " + options_.Platform, false;
    platform_ = options_.Platform;
    if (!LoadModel(error)) return false;
    // One context serves all connections; Serve derives an SSL object from it per client. The
    // certificate file may hold a chain, the key must be PEM, and a failure of either gives the
    // same message.
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(context_, options_.CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, options_.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return error = "cannot load certificate " + options_.CertFile + " or key " + options_.KeyFile, false;
    // Clients that offer nothing newer than TLS 1.1 fail in the handshake, before a request is
    // read.
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);

    // SOCK_CLOEXEC keeps the descriptor from passing to a program started with exec. SO_REUSEADDR
    // lets a restarted server bind the port while old connections still linger in TIME_WAIT.
    httpsFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(httpsFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Binds to the loopback address, so other machines cannot reach the port.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.Port);
    if (::bind(httpsFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(httpsFd_, 64) != 0)
        return error = "cannot listen on 127.0.0.1:" + std::to_string(options_.Port) + ": " + std::strerror(errno), false;
    // With port 0 the kernel picks a free one. Reading the address back puts the real port into
    // options_, from where the log message takes it; a fixed port comes back unchanged.
    socklen_t len = sizeof addr;
    ::getsockname(httpsFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    options_.Port = ntohs(addr.sin_port);

    sockaddr_un unixAddr{};
    unixAddr.sun_family = AF_UNIX;
    const std::string& path = options_.ControlPath;
    // The comparison with >= reserves a byte for the terminator. On Linux sun_path has 108 bytes,
    // so a path of 107 characters is the longest accepted.
    if (path.empty() || path.size() >= sizeof unixAddr.sun_path) return error = "bad control socket path", false;
    // The extra byte copies the terminator. The unlink that follows removes a socket file left by
    // an earlier run, since bind fails when the path already exists.
    std::memcpy(unixAddr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    controlFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The mask takes execute from the owner and everything from group and others: 0777 without
    // 0177 leaves 0600, so connecting is limited to the same user (and root). It is set before
    // bind because bind creates the file, and put back right after because the mask holds for the
    // whole process.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(controlFd_, reinterpret_cast<sockaddr*>(&unixAddr), sizeof unixAddr);
    ::umask(old);
    if (bound != 0 || ::listen(controlFd_, 16) != 0)
        return error = "cannot listen on " + path + ": " + std::strerror(errno), false;
    Log("listening on 127.0.0.1:" + std::to_string(options_.Port) + " and " + path + ", " +
        std::to_string(lines_.size()) + " device lines, platform " + platform_);
    return true;
}

// Returns when stopFd reports something or when poll fails. Descriptors stay open for the
// destructor, and workers already started continue until they are joined there.
void TSoapSimServer::Run(int stopFd)
{
    for (;;) {
        // The array is rebuilt on each pass, which also clears the revents of the previous one.
        // The timeout of -1 waits without limit.
        pollfd fds[3] = {{httpsFd_, POLLIN, 0}, {controlFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            // A signal interrupted the wait, which is no reason to stop.
            if (errno == EINTR) continue;
            return;
        }
        // Tested first, so connections still waiting are not accepted once a stop is asked for.
        // Comparing with 0 rather than POLLIN lets a closed pipe end stop the loop as well as a
        // written byte.
        if (fds[2].revents != 0) return;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(httpsFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // The descriptor is captured by value and belongs to Serve from here on, which closes
            // it. The thread object stays in workers_ until the destructor joins it.
            if (fd >= 0) workers_.emplace_back([this, fd] { Serve(fd); });
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Runs on this thread, so control commands are handled one after another. New
            // connections wait in the listen queues until this client closes or stays silent for 5
            // seconds.
            if (fd >= 0) HandleControl(fd);
        }
    }
}

// Handles one TLS connection from handshake to close with a single request on it. It owns fd and
// releases it on both ways out.
void TSoapSimServer::Serve(int fd)
{
    // Applies to each receive, not to the request as a whole. When it runs out, SSL_accept or
    // SSL_read fails and the connection ends, so a silent client cannot hold its thread for good.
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
    // npos means that the headers are still incomplete. Once they are parsed, this holds the
    // offset of the body's first byte.
    size_t headerEnd = std::string::npos;
    // Stays 0 when no Content-Length arrives, so such a request counts as having an empty body.
    size_t length = 0;
    std::string method, path, authorization;
    // Each pass parses the headers if they have just become complete, then tests whether the body
    // is there, and only then reads more. That order keeps SSL_read from waiting for bytes a
    // complete request will not send.
    for (;;) {
        // Runs its block once, since headerEnd is set from then on. For "POST /zelk HTTP/1.1",
        // "Content-Length: 5" and a body of 5 bytes, the blank line is found at offset 38, the
        // body starts at 42 and the request is complete at 47 bytes.
        if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
            std::istringstream headers(in.substr(0, headerEnd));
            std::string line;
            std::getline(headers, line);
            std::istringstream first(line);
            // The HTTP version is left unread, and the trailing carriage return with it.
            first >> method >> path;
            while (std::getline(headers, line)) {
                // getline splits at the line feed and leaves the carriage return. The last header
                // has none, because the text was cut in front of the closing CRLF pair; hence the
                // test.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                const size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                // Header names are case-insensitive in HTTP, so they are compared in lower case.
                // If a header is repeated, its last value counts.
                const std::string name = Lower(line.substr(0, colon));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                // strtoul gives 0 for text that is not a number, which again means an empty body.
                if (name == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
                if (name == "authorization") authorization = value;
            }
            // Steps over the two CRLF pairs to the start of the body.
            headerEnd += 4;
        }
        if (headerEnd != std::string::npos && in.size() >= headerEnd + length) break;
        // Ends reading but not the request: if the headers were complete, it is answered with the
        // part of the body received so far.
        if (in.size() > kMaxRequest) break;
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        // Covers a closed connection, a TLS error and the receive timeout alike.
        if (n <= 0) break;
        in.append(buffer, static_cast<size_t>(n));
    }
    // Without complete headers there is no method or path to answer, so the connection closes
    // without a reply.
    if (headerEnd != std::string::npos) {
        // Bytes past the declared length are dropped. If the client stopped early, the body is
        // shorter than declared, and Answer gets it as it is.
        const std::string body = in.substr(headerEnd, length);
        const std::string reply = Answer(method, path, authorization, body);
        size_t sent = 0;
        while (sent < reply.size()) {
            // SSL_write takes an int and a "large" fault makes replies of up to about 64 MiB, so
            // at most 1 MiB is handed over per call. Advancing by the returned count also copes
            // with partial writes.
            const int n = SSL_write(ssl, reply.data() + sent, static_cast<int>(std::min<size_t>(reply.size() - sent, 1 << 20)));
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // Sends the TLS close notice so that the client can tell a finished reply from a cut
        // connection. One call does not wait for the client's own notice.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

// Finds the number a query asks for by searching its text, not by parsing SQL. Answer records the
// result for the control command "state"; it has no effect on the query. When false is returned,
// number and prefix may already hold part of a result, so the return value has to be checked
// first.
bool TSoapSimServer::ParseNumber(const std::string& sql, std::string& number, bool& prefix)
{
    // The texts must match literally, including case and the single blanks, so "dnorpattern='12'"
    // is not found. The exact form is tried first, even where a LIKE stands earlier in the
    // statement.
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
            // A single quote ends the literal. A LIKE pattern counts as a prefix if it ends in %,
            // which is removed: '12%' gives 12, while '12' is refused. '%' gives an empty prefix.
            if (prefix) {
                if (number.empty() || number.back() != '%') return false;
                number.pop_back();
            }
            return true;
        }
    }
    // The text ended inside the literal.
    return false;
}

// SQLite has no TOP or FIRST and writes the limit at the end: "SELECT TOP 5 name FROM device;"
// becomes "SELECT name FROM device LIMIT 5". Statements that do not start this way pass unchanged.
std::string TSoapSimServer::RowLimitToSqlite(const std::string& sql)
{
    // Static because compiling a regex is costly and this runs for each query. The anchor limits
    // the change to the outer SELECT; a limit inside a subquery stays as written.
    static const std::regex kLimit(R"(^(\s*SELECT\s+)(TOP|FIRST)\s+(\d+)\s)", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(sql, match, kLimit)) return sql;
    // A trailing semicolon has to go, because a LIMIT after it would lie outside the statement.
    std::string body = sql.substr(static_cast<size_t>(match.length(0)));
    while (!body.empty() && (body.back() == ' ' || body.back() == ';' || body.back() == '\n')) body.pop_back();
    return match[1].str() + body + " LIMIT " + match[3].str();
}

// Paths are compared whole, so a query string or different case makes them unknown. An unknown
// platform serves nothing, which Listen relies on to check the configured name.
bool TSoapSimServer::PathServes(const std::string& platform, const std::string& path)
{
    if (platform == "LINUX") return path == "/zelk" || path == "/zelk/";
    if (platform == "WINDOWS") return path == "/DVNApi/Zelk/V1/soapisapi.dll";
    return false;
}

// Builds the database from nothing: schema, then the records in lines_, then the optional SQL
// file. The control command "reload" calls it again to drop changes made by requests. It does not
// read the lines file again, but it does read the SQL file. The lock is held throughout, so
// requests wait and do not see a half-filled model.
bool TSoapSimServer::LoadModel(std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    if (model_ != nullptr) sqlite3_close(model_);
    model_ = nullptr;
    // An in-memory database belongs to its connection, so the threads share this one handle, under
    // modelMutex_, instead of opening their own.
    if (sqlite3_open(":memory:", &model_) != SQLITE_OK) return error = "cannot open the model", false;
    char* message = nullptr;
    if (sqlite3_exec(model_, kSchemaSql, nullptr, nullptr, &message) != SQLITE_OK) {
        error = std::string("model schema: ") + (message ? message : "");
        // sqlite3_exec allocates the message, so it has to be released with sqlite3_free after its
        // text has been copied.
        sqlite3_free(message);
        return false;
    }
    // The lines file: one device, one number (by number and partition) and
    // their map row per line.
    int index = 0;
    for (const TSimLine& l : lines_) {
        ++index;
        const std::string device = "dev-" + std::to_string(index);
        // The key comes from number and partition, so records that agree in both share one row:
        // extension 1001 in partition P1 gives np-1001-P1 twice, and the second INSERT OR IGNORE
        // changes nothing. The first record's css is kept, and each device gets its own map row.
        // Devices have no such rule: a repeated name breaks the UNIQUE constraint and ends the
        // load.
        const std::string numplan = "np-" + l.Extension + "-" + l.Partition;
        const bool ok =
            RunSql(model_, "INSERT INTO device (pkid, name, description) VALUES (?, ?, ?)", {device, l.Name, l.Desc},
                error) &&
            RunSql(model_,
                "INSERT OR IGNORE INTO numplan (pkid, dnorpattern, fkroutepartition, "
                "fkcallingsearchspace_sharedlineappear) VALUES (?, ?, NULLIF(?, ''), NULLIF(?, ''))",
                {numplan, l.Extension, l.Partition, l.Css}, error) &&
            RunSql(model_, "INSERT INTO devicenumplanmap (pkid, fkdevice, fknumplan, numplanindex) VALUES (?, ?, ?, ?)",
                {"map-" + std::to_string(index), device, numplan, l.Index}, error) &&
            (l.Partition.empty() ||
             RunSql(model_, "INSERT OR IGNORE INTO routepartition (pkid, name) VALUES (?, ?)", {l.Partition, l.PartitionName},
                 error)) &&
            (l.Css.empty() || RunSql(model_, "INSERT OR IGNORE INTO callingsearchspace (pkid, name) VALUES (?, ?)",
                                  {l.Css, l.CssName}, error));
        // Counts records, not lines of the file, since LoadLines has already skipped comments and
        // blank lines.
        if (!ok) return error = "line " + std::to_string(index) + ": " + error, false;
    }
    // Runs after the lines, so its statements can refer to or change the rows made from them, such
    // as dev-1. It may hold several statements, because sqlite3_exec runs them all up to the first
    // that fails.
    if (!options_.ModelFile.empty()) {
        std::ifstream in(options_.ModelFile);
        if (!in) return error = "cannot read " + options_.ModelFile, false;
        std::ostringstream text;
        text << in.rdbuf();
        if (sqlite3_exec(model_, text.str().c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            error = options_.ModelFile + ": " + (message ? message : "");
            sqlite3_free(message);
            return false;
        }
    }
    // With no attached databases allowed, ATTACH fails from here on. The limit belongs to the
    // connection, so it has to be set again for every newly opened model.
    sqlite3_limit(model_, SQLITE_LIMIT_ATTACHED, 0);
    return true;
}

// Runs a query and appends one row element per result row, with each column as a child named after
// it in lower case. On failure rows may hold the rows written so far; Answer then drops them and
// sends the error.
bool TSoapSimServer::Query(const std::string& sql, bool shortRows, std::string& rows, std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    const std::string word = FirstWord(sql);
    if (word != "SELECT" && word != "WITH") return error = "executeSQLQuery takes a query only", false;
    TStatement s;
    if (!Prepare(model_, RowLimitToSqlite(sql), s, error)) return false;
    // The first word is not enough, because a WITH clause can introduce a DELETE, for example.
    // SQLite itself knows whether the compiled statement writes.
    if (sqlite3_stmt_readonly(s.Handle) == 0) return error = "executeSQLQuery takes a query only", false;
    // The "short" fault cuts rows to their first three columns. A query with fewer columns keeps
    // those it has.
    const int columns = shortRows ? std::min(3, sqlite3_column_count(s.Handle)) : sqlite3_column_count(s.Handle);
    int rc;
    while ((rc = sqlite3_step(s.Handle)) == SQLITE_ROW) {
        rows += "<row>";
        for (int i = 0; i < columns; ++i) {
            const std::string name = Lower(sqlite3_column_name(s.Handle, i));
            rows += "<" + name + ">" + Escape(ColumnText(s.Handle, i)) + "</" + name + ">";
        }
        rows += "</row>";
    }
    // The loop also ends on an error in the middle of the result, which would otherwise look like
    // a shorter but complete answer.
    if (rc != SQLITE_DONE) return error = sqlite3_errmsg(model_), false;
    return true;
}

// The counterpart of Query for changes: it checks the first word, compiles, then asks SQLite
// whether the statement really writes. A single step carries out the whole change.
bool TSoapSimServer::Update(const std::string& sql, int64_t& changed, std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    const std::string word = FirstWord(sql);
    if (word != "INSERT" && word != "UPDATE" && word != "DELETE")
        return error = "executeSQLUpdate takes an insert, update or delete only", false;
    TStatement s;
    if (!Prepare(model_, sql, s, error)) return false;
    if (sqlite3_stmt_readonly(s.Handle) != 0) return error = "executeSQLUpdate takes a change only", false;
    if (sqlite3_step(s.Handle) != SQLITE_DONE) return error = sqlite3_errmsg(model_), false;
    // Counts rows changed by the statement itself, not by triggers. Deleting one device with two
    // line maps gives 1, although the device_gone trigger removes the map rows too.
    changed = sqlite3_changes(model_);
    return true;
}

// Builds the user element from two queries, one for the user and one for the associated devices in
// the order they were added. An unknown user is an error, which Answer reports with status 500.
bool TSoapSimServer::GetUser(const std::string& userId, std::string& result, std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    TStatement user;
    if (!Prepare(model_, "SELECT pkid, firstname, lastname, telephonenumber FROM enduser WHERE userid = ?", user, error))
        return false;
    sqlite3_bind_text(user.Handle, 1, userId.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(user.Handle) != SQLITE_ROW) return error = "Item not valid: user " + userId + " not found", false;
    const std::string pkid = ColumnText(user.Handle, 0);
    // Version 4 puts two blanks before the attribute, as UuidElement does. The id is written in
    // braces although the model stores it without them.
    result = "<user" + std::string(MajorVersion() == "4" ? "  " : " ") + "uuid=\"{" + Escape(pkid) + "}\"><userid>" + Escape(userId) + "</userid><firstname>" +
             Escape(ColumnText(user.Handle, 1)) + "</firstname><lastname>" + Escape(ColumnText(user.Handle, 2)) +
             "</lastname><telephoneNumber>" + Escape(ColumnText(user.Handle, 3)) + "</telephoneNumber>";
    TStatement devices;
    if (!Prepare(model_,
                 "SELECT device.name FROM enduserdevicemap, device WHERE enduserdevicemap.fkenduser = ? "
                 "AND device.pkid = enduserdevicemap.fkdevice ORDER BY enduserdevicemap.rowid",
                 devices, error))
        return false;
    sqlite3_bind_text(devices.Handle, 1, pkid.c_str(), -1, SQLITE_TRANSIENT);
    std::string list;
    while (sqlite3_step(devices.Handle) == SQLITE_ROW) list += "<device>" + Escape(ColumnText(devices.Handle, 0)) + "</device>";
    // A user without devices has no associatedDevices element at all.
    if (!list.empty()) result += "<associatedDevices>" + list + "</associatedDevices>";
    result += "</user>";
    return true;
}

// The major version of the model's PBX: the first character of the version
// of its first server node (not the enterprise-wide one). Caller holds the
// model's lock.
std::string TSoapSimServer::MajorVersion()
{
    // "4.3" gives "4". Without a version row the result is empty, and since callers test for 4 and
    // 5 by name, an empty version is treated like a later one.
    TStatement s;
    std::string error;
    if (!Prepare(model_,
                 "SELECT version FROM ComponentVersion WHERE fkprocessnode IN (SELECT pkid FROM ProcessNode WHERE NOT "
                 "(name = 'EnterpriseWideData')) ORDER BY rowid LIMIT 1",
                 s, error) ||
        sqlite3_step(s.Handle) != SQLITE_ROW)
        return "";
    return ColumnText(s.Handle, 0).substr(0, 1);
}

// An element with a uuid attribute: version 4 writes two blanks before it.
static std::string UuidElement(const std::string& major, const std::string& name, const std::string& pkid,
                        const std::string& content)
{
    // An empty pkid still yields the element, with an empty pair of braces. Callers that want
    // child elements pass empty content and cut the closing tag off the result.
    return "<" + name + (major == "4" ? "  " : " ") + "uuid=\"{" + Escape(pkid) + "}\">" + Escape(content) + "</" +
           name + ">";
}

// Accepts the id with or without braces and in either case. One query fetches the whole line,
// joining names by subqueries, so a missing reference gives an empty name and not a missing line.
bool TSoapSimServer::GetLine(const std::string& uuid, std::string& result, std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    std::string key = uuid;
    if (!key.empty() && key.front() == '{') key.erase(0, 1);
    if (!key.empty() && key.back() == '}') key.pop_back();
    TStatement line;
    // The column order is a contract with the numbers used below, which count from 0: 13 to 16
    // belong to callForwardAll, 23 to 26 to callForwardNoAnswer, and 39 to 41 to
    // callForwardOnFailure. Insert a new column at the end, or renumber what follows it.
    if (!Prepare(model_,
                 "SELECT pkid, dnorpattern, description, alertingname, networkholdmohaudiosourceid, "
                 "userholdmohaudiosourceid, fkroutepartition, (SELECT name FROM routepartition WHERE pkid = "
                 "fkroutepartition), fkcallingsearchspace_sharedlineappear, (SELECT name FROM callingsearchspace WHERE "
                 "pkid = fkcallingsearchspace_sharedlineappear), fkvoicemessagingprofile, (SELECT name FROM "
                 "voicemessagingprofile WHERE pkid = fkvoicemessagingprofile), (SELECT name FROM aarneighborhood WHERE "
                 "pkid = fkaarneighborhood), cfadestination, cfavoicemailenabled, fkcallingsearchspace_cfa, "
                 "fkcallingsearchspace_scfa, cfbdestination, cfbvoicemailenabled, fkcallingsearchspace_cfb, "
                 "cfbintdestination, cfbintvoicemailenabled, fkcallingsearchspace_cfbint, cfnadestination, "
                 "cfnavoicemailenabled, fkcallingsearchspace_cfna, cfnaduration, cfnaintdestination, "
                 "cfnaintvoicemailenabled, fkcallingsearchspace_cfnaint, cfaptdestination, fkcallingsearchspace_cfapt, "
                 "cfaptduration, pffdestination, pffvoicemailenabled, fkcallingsearchspace_pff, pffintdestination, "
                 "pffintvoicemailenabled, fkcallingsearchspace_pffint, devicefailuredn, cfdfvoicemailenabled, "
                 "fkcallingsearchspace_devicefailure FROM numplan WHERE lower(pkid) = lower(?)",
                 line, error))
        return false;
    sqlite3_bind_text(line.Handle, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(line.Handle) != SQLITE_ROW) return error = "Item not valid: line " + uuid + " not found", false;
    const std::string major = MajorVersion();
    // Reads from the current row, so the statement must not be stepped or reset until the result
    // is complete.
    const auto col = [&](int i) { return ColumnText(line.Handle, i); };
    const auto text = [&](const std::string& name, const std::string& value) {
        return "<" + name + ">" + Escape(value) + "</" + name + ">";
    };
    // A forward setting: its group with the fields that the line holds.
    const auto group = [&](const std::string& name, int destination, int voiceMail, int css, int secondary,
                           int duration) {
        // Arguments are column numbers, with -1 for a field the group does not have.
        // callForwardNoAnswer passes 23, 24, 25, -1, 26 and so gets voice mail, search space,
        // destination and duration, but no secondary search space.
        std::string g = "<" + name + ">";
        if (voiceMail >= 0) g += text("forwardToVoiceMail", col(voiceMail));
        if (css >= 0) g += UuidElement(major, "callingSearchSpace", col(css), "");
        if (secondary >= 0) g += UuidElement(major, "secondaryCallingSearchSpace", col(secondary), "");
        g += text("destination", col(destination));
        if (duration >= 0) g += text("duration", col(duration));
        return g + "</" + name + ">";
    };
    // Versions 4 and 5 name the unregistered forward "UnRegistered", 6 "NotRegistered".
    const std::string unregistered = major == "4" || major == "5" ? "callForwardUnRegistered" : "callForwardNotRegistered";
    const std::string aar = major == "4" ? "aar" : "AAR";
    result = UuidElement(major, "line", col(0), "");
    // UuidElement returns a closed element. Removing its closing tag leaves it open for the
    // children, and the tag is added again at the very end.
    result.erase(result.size() - std::string("</line>").size());
    // The ASCII alerting name repeats the alerting name, as the model has a single column for
    // both. The three AAR settings are constants and do not come from the database.
    result += text("pattern", col(1)) + text("description", col(2)) + text("alertingName", col(3)) +
              text("asciiAlertingName", col(3)) + text("networkHoldMOHAudioSourceId", col(4)) +
              text("userHoldMOHAudioSourceId", col(5)) + UuidElement(major, "routePartition", col(6), col(7)) +
              text("routePartitionName", col(7)) + UuidElement(major, "shareLineAppearanceCSS", col(8), col(9)) +
              text("shareLineAppearanceCSSName", col(9)) + UuidElement(major, "voiceMailProfile", col(10), col(11)) +
              text("voiceMailProfileName", col(11)) + text("aarNeighborhoodName", col(12)) +
              text(aar + "KeepCallHistory", "true") + text(aar + "VoiceMailEnabled", "false") +
              text(aar + "DestinationMask", "") + group("callForwardAll", 13, 14, 15, 16, -1) +
              group("callForwardBusy", 17, 18, 19, -1, -1) + group("callForwardBusyInt", 20, 21, 22, -1, -1) +
              group("callForwardNoAnswer", 23, 24, 25, -1, 26) + group("callForwardNoAnswerInt", 27, 28, 29, -1, -1) +
              group("callForwardAlternateParty", 30, -1, 31, -1, 32) + group(unregistered, 33, 34, 35, -1, -1) +
              group(unregistered + "Int", 36, 37, 38, -1, -1) + group("callForwardOnFailure", 39, 40, 41, -1, -1) +
              "</line>";
    return true;
}

// Works like GetLine and adds a list of the device's lines from a second query. A phone without
// lines gets an empty lines element, unlike a user without devices, whose list is left out.
bool TSoapSimServer::GetPhone(const std::string& uuid, std::string& result, std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    std::string key = uuid;
    if (!key.empty() && key.front() == '{') key.erase(0, 1);
    if (!key.empty() && key.back() == '}') key.pop_back();
    TStatement phone;
    if (!Prepare(model_,
                 "SELECT pkid, name, description, tkproduct, tkmodel, tkclass, (SELECT name FROM callingsearchspace "
                 "WHERE pkid = fkcallingsearchspace), fkaarneighborhood, (SELECT name FROM aarneighborhood WHERE pkid = "
                 "fkaarneighborhood) FROM device WHERE lower(pkid) = lower(?)",
                 phone, error))
        return false;
    sqlite3_bind_text(phone.Handle, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(phone.Handle) != SQLITE_ROW) return error = "Item not valid: phone " + uuid + " not found", false;
    const std::string major = MajorVersion();
    const auto col = [&](sqlite3_stmt* s, int i) { return ColumnText(s, i); };
    const auto text = [&](const std::string& name, const std::string& value) {
        return "<" + name + ">" + Escape(value) + "</" + name + ">";
    };
    // Kept as stored, since the second query compares fkdevice with it exactly, without lowering
    // the case.
    const std::string pkid = col(phone.Handle, 0);
    result = UuidElement(major, "phone", pkid, "");
    result.erase(result.size() - std::string("</phone>").size());
    // Product, model and class are the numbers of the device row. The search space's name fills
    // both of its elements.
    result += text("name", col(phone.Handle, 1)) + text("description", col(phone.Handle, 2)) +
              text("product", col(phone.Handle, 3)) + text("model", col(phone.Handle, 4)) +
              text("class", col(phone.Handle, 5)) + text("callingSearchSpace", col(phone.Handle, 6)) +
              text("callingSearchSpaceName", col(phone.Handle, 6));
    // Version 4 names the AAR group by its identifier, the others by its name.
    result += major == "4" ? UuidElement(major, "aarNeighborhood", col(phone.Handle, 7), col(phone.Handle, 8))
                           : text("aarNeighborhood", col(phone.Handle, 8));
    result += text("aarNeighborhoodName", col(phone.Handle, 8)) + "<lines>";
    // The join goes through devicenumplanmap, so settings of the appearance, such as label and
    // ring setting, come from the map row, and pattern and partition from the line itself. Rows
    // are ordered by their index on the device.
    TStatement lines;
    if (!Prepare(model_,
                 "SELECT devicenumplanmap.numplanindex, label, display, displayascii, maxnumcalls, busytrigger, "
                 "e164mask, (SELECT name FROM typemwlpolicy WHERE enum = tkmwlpolicy), (SELECT name FROM "
                 "typeringsetting WHERE enum = tkringsetting), numplan.pkid, numplan.dnorpattern, (SELECT name FROM "
                 "routepartition WHERE pkid = numplan.fkroutepartition) FROM devicenumplanmap, numplan WHERE "
                 "devicenumplanmap.fkdevice = ? AND numplan.pkid = devicenumplanmap.fknumplan ORDER BY "
                 "devicenumplanmap.numplanindex",
                 lines, error))
        return false;
    sqlite3_bind_text(lines.Handle, 1, pkid.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(lines.Handle) == SQLITE_ROW) {
        const auto l = [&](int i) { return col(lines.Handle, i); };
        // Opened the same way as the phone element: the closing tag is cut here and written again
        // after pattern and partition, so both end up inside dirn.
        std::string dirn = UuidElement(major, "dirn", l(9), "");
        dirn.erase(dirn.size() - std::string("</dirn>").size());
        result += "<line index=\"" + Escape(l(0)) + "\">" + text("label", l(1)) + text("display", l(2)) +
                  text("displayASCII", l(3)) + text("maxNumCalls", l(4)) + text("busyTrigger", l(5)) +
                  text("e164Mask", l(6)) + text("mwlPolicy", l(7)) + text("ringSetting", l(8)) + dirn +
                  text("pattern", l(10)) + text("routePartitionName", l(11)) + "</dirn></line>";
    }
    result += "</lines></phone>";
    return true;
}

namespace {

// An identifier as the requests carry it: braces off, lower case.
std::string Key(std::string text)
{
    // "{AB-1}" becomes "ab-1", and "{}" becomes empty. Queries compare the result with
    // lower(pkid), so ids are found in whatever case they were stored.
    if (!text.empty() && text.front() == '{') text.erase(0, 1);
    if (!text.empty() && text.back() == '}') text.pop_back();
    return Lower(text);
}

// The position of a child element by name among its parent's elements;
// -1 when absent.
int Position(pugi::xml_node parent, const char* name)
{
    // Gives the first match, counting from 0. LineFormError compares two such positions to check
    // the order of elements.
    int at = 0;
    for (pugi::xml_node child : parent.children()) {
        if (std::strcmp(child.name(), name) == 0) return at;
        ++at;
    }
    return -1;
}

// The form checks of a line request by the model's major version: the
// search spaces of the forward groups by name (5) or by uuid (4, 6), the
// 4.3 order of the alternate-party group and the elements 4.3 does not
// know. Empty when the form fits.
std::string LineFormError(const std::string& major, pugi::xml_node line, bool add)
{
    // Stops at the first problem, so the client learns of one at a time. The flag add matters for
    // a single rule, the duration of callForwardAll.
    if (!line.child("pattern")) return "pattern missing";
    for (pugi::xml_node group : line.children()) {
        const std::string name = group.name();
        // A group without content is passed over, as it carries no search space to check.
        if (!name.starts_with("callForward") || !group.first_child()) continue;
        if (major == "5" && group.child("callingSearchSpace")) return name + ": callingSearchSpace in the 5 form";
        if (major != "5" && group.child("callingSearchSpaceName")) return name + ": callingSearchSpaceName outside the 5 form";
    }
    if (major == "4") {
        if (line.child("asciiAlertingName")) return "asciiAlertingName is not known in version 4";
        if (line.child("callForwardAll").child("secondaryCallingSearchSpace"))
            return "secondaryCallingSearchSpace is not known in version 4";
        if (add && line.child("callForwardAll").child("duration")) return "callForwardAll duration in a version 4 add";
    }
    const int alternate = Position(line, "callForwardAlternateParty");
    const int unregistered = Position(line, "callForwardNotRegistered");
    // Applies when both groups are present and the version is not 5. Version 4 wants the alternate
    // party first and the others want it last. With positions 7 and 9, version 4 compares true
    // with true and accepts, while version 6 compares false with true and refuses.
    if (alternate >= 0 && unregistered >= 0 && major != "5" && (major == "4") != (alternate < unregistered))
        return "callForwardAlternateParty misplaced";
    if (major == "5" && line.child("routePartition")) return "routePartition by uuid in the 5 form";
    return {};
}

}  // namespace

// Resolves a partition given by uuid or, failing that, by name. An empty result has two meanings:
// with known true no partition was named, with known false the named one does not exist. Callers
// must look at known before they use the key. They also hold the model's lock, since none is taken
// here.
std::string TSoapSimServer::PartitionKey(const std::string& uuidOrEmpty, const std::string& name, bool& known)
{
    known = true;
    if (!uuidOrEmpty.empty()) {
        TStatement s;
        std::string error;
        if (Prepare(model_, "SELECT pkid FROM routepartition WHERE lower(pkid) = ?", s, error)) {
            const std::string key = Key(uuidOrEmpty);
            sqlite3_bind_text(s.Handle, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(s.Handle) == SQLITE_ROW) return ColumnText(s.Handle, 0);
        }
        // A uuid that is not found is final; the name is not tried after it.
        known = false;
        return {};
    }
    if (name.empty()) return {};
    TStatement s;
    std::string error;
    if (Prepare(model_, "SELECT pkid FROM routepartition WHERE name = ?", s, error)) {
        sqlite3_bind_text(s.Handle, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s.Handle) == SQLITE_ROW) return ColumnText(s.Handle, 0);
    }
    known = false;
    return {};
}

// Checks the form, resolves the partition and looks for the same number before writing. A
// duplicate returns false with its flag set and an empty error, so Answer has to test the flag
// before the result.
bool TSoapSimServer::AddLine(pugi::xml_node request, std::string& result, std::string& error, bool& duplicate)
{
    std::scoped_lock lock(modelMutex_);
    const std::string major = MajorVersion();
    pugi::xml_node line = request.child("newLine");
    if (!line) return error = "newLine missing", false;
    if (error = LineFormError(major, line, true); !error.empty()) return false;
    bool known = true;
    // A missing element or attribute reads as empty text in pugixml, so a line without a partition
    // needs no special case.
    const std::string partition = PartitionKey(line.child("routePartition").attribute("uuid").value(),
                                               line.child("routePartitionName").text().get(), known);
    if (!known) return error = "Item not valid: route partition not found", false;
    const std::string pattern = line.child("pattern").text().get();
    TStatement existing;
    // Lines without a partition hold NULL, which equals nothing in SQL. Turning it into an empty
    // string lets it match the empty key from PartitionKey, so 1001 without a partition is found
    // as a duplicate, yet does not clash with 1001 in a partition.
    if (!Prepare(model_, "SELECT 1 FROM numplan WHERE dnorpattern = ? AND coalesce(fkroutepartition, '') = ?",
                 existing, error))
        return false;
    sqlite3_bind_text(existing.Handle, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(existing.Handle, 2, partition.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(existing.Handle) == SQLITE_ROW) return duplicate = true, false;
    TStatement id;
    // Builds a key in the usual 8-4-4-4-12 shape: each random byte gives two hex digits, so 4
    // bytes make the first group and 6 the last.
    if (!Prepare(model_, "SELECT lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-' || hex(randomblob(2)) || "
                         "'-' || hex(randomblob(2)) || '-' || hex(randomblob(6)))", id, error) ||
        sqlite3_step(id.Handle) != SQLITE_ROW)
        return false;
    const std::string pkid = ColumnText(id.Handle, 0);
    // No statement may stay open across the write: its commit would wait.
    sqlite3_reset(id.Handle);
    sqlite3_reset(existing.Handle);
    pugi::xml_node noAnswer = line.child("callForwardNoAnswer");
    // RunSql binds text and has no way to pass NULL, so an absent duration travels as "(none)" and
    // NULLIF turns it into NULL. A duration element that is present but empty stays an empty
    // string. The forward settings not listed here keep the table's defaults.
    if (!RunSql(model_,
                "INSERT INTO numplan (pkid, dnorpattern, fkroutepartition, description, alertingname, cfadestination, "
                "cfnadestination, cfnaduration) VALUES (?, ?, NULLIF(?, ''), ?, ?, ?, ?, NULLIF(?, '(none)'))",
                {pkid, pattern, partition, line.child("description").text().get(), line.child("alertingName").text().get(),
                 line.child("callForwardAll").child("destination").text().get(),
                 noAnswer.child("destination").text().get(),
                 noAnswer.child("duration") ? noAnswer.child("duration").text().get() : "(none)"},
                error))
        return false;
    result = "{" + pkid + "}";
    // Ids are stored in lower case but handed out in upper case with braces, which is why lookups
    // go through Key or lower().
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return true;
}

// Finds the line by number and partition, not by uuid, and overwrites its alerting name and
// forward settings. Where the entries stand and how the partition is given depend on the version.
bool TSoapSimServer::UpdateLine(pugi::xml_node request, std::string& result, std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    const std::string major = MajorVersion();
    // Version 4 has the entries in the request itself, the others in updateLine.
    pugi::xml_node line = major == "4" ? request : request.child("updateLine");
    // Refuses both mistakes: a version 4 request with the wrapping element, and a request for
    // another version without it.
    if (!line || (major == "4" && request.child("updateLine"))) return error = "updateLine in the wrong form", false;
    if (error = LineFormError(major, line, false); !error.empty()) return false;
    std::string uuid;
    std::string name;
    // Version 4 gives the partition's uuid as text, 5 its name, and later ones the uuid as an
    // attribute. The entry for the new number or partition has to be present, but its value is not
    // read.
    if (major == "4") {
        uuid = line.child("routePartitionId").text().get();
        if (!line.child("newPattern")) return error = "newPattern missing", false;
    } else if (major == "5") {
        name = line.child("routePartitionName").text().get();
        if (!line.child("newRoutePartitionName")) return error = "newRoutePartitionName missing", false;
    } else {
        uuid = line.child("routePartitionId").attribute("uuid").value();
        if (!line.child("newRoutePartitionId").attribute("uuid")) return error = "newRoutePartitionId missing", false;
    }
    // A pair of empty braces means that the line has no partition. Left as it is, it would count
    // as a uuid and be reported as unknown.
    if (Key(uuid).empty()) uuid.clear();
    bool known = true;
    const std::string partition = PartitionKey(uuid, name, known);
    const std::string pattern = line.child("pattern").text().get();
    TStatement found;
    if (!Prepare(model_, "SELECT pkid FROM numplan WHERE dnorpattern = ? AND coalesce(fkroutepartition, '') = ?",
                 found, error))
        return false;
    sqlite3_bind_text(found.Handle, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(found.Handle, 2, partition.c_str(), -1, SQLITE_TRANSIENT);
    // The test of known comes first for a reason: an unknown partition also gives an empty key,
    // which would match a line with the same number and no partition.
    if (!known || sqlite3_step(found.Handle) != SQLITE_ROW) return error = "Item not valid: line " + pattern + " not found", false;
    const std::string pkid = ColumnText(found.Handle, 0);
    sqlite3_reset(found.Handle);
    pugi::xml_node noAnswer = line.child("callForwardNoAnswer");
    // Writes all four columns each time. An element the request leaves out therefore clears its
    // column: the texts become empty and the duration NULL.
    if (!RunSql(model_, "UPDATE numplan SET alertingname = ?, cfadestination = ?, cfnadestination = ?, cfnaduration = NULLIF(?, '(none)') "
                        "WHERE pkid = ?",
                {line.child("alertingName").text().get(), line.child("callForwardAll").child("destination").text().get(),
                 noAnswer.child("destination").text().get(),
                 noAnswer.child("duration") ? noAnswer.child("duration").text().get() : "(none)", pkid},
                error))
        return false;
    result = "{" + pkid + "}";
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return true;
}

// Removes a line or a device by id. The table name is pasted into the SQL because identifiers
// cannot be bound, so it has to be a constant, as it is in Answer; the id is bound.
bool TSoapSimServer::RemoveRow(const std::string& table, const std::string& uuid, std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    const std::string key = Key(uuid);
    TStatement found;
    // The search comes first because a DELETE that matches no row succeeds, and the client is to
    // hear that the item does not exist.
    if (!Prepare(model_, "SELECT pkid FROM " + table + " WHERE lower(pkid) = ?", found, error)) return false;
    sqlite3_bind_text(found.Handle, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(found.Handle) != SQLITE_ROW) return error = "Item not valid: " + uuid + " not found", false;
    const std::string pkid = ColumnText(found.Handle, 0);
    sqlite3_reset(found.Handle);
    // Triggers do the rest. Deleting a device removes its line maps and user associations.
    // Deleting a line removes its maps, except when the model's version starts with 4 and a device
    // still uses the line: then the delete is aborted and the trigger's text becomes the error.
    return RunSql(model_, "DELETE FROM " + table + " WHERE pkid = ?", {pkid}, error);
}

// Makes the same kind of key as AddLine, for devices. The caller holds the model's lock. A failure
// gives an empty string.
std::string TSoapSimServer::NewKey()
{
    TStatement id;
    std::string error;
    if (!Prepare(model_, "SELECT lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-' || hex(randomblob(2)) || "
                         "'-' || hex(randomblob(2)) || '-' || hex(randomblob(6)))", id, error) ||
        sqlite3_step(id.Handle) != SQLITE_ROW)
        return {};
    return ColumnText(id.Handle, 0);
}

namespace {

// Turns a stored key into the form sent to clients: "ab-1" becomes "{AB-1}".
std::string Braced(const std::string& pkid)
{
    std::string result = "{" + pkid + "}";
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// The form checks of a device request by the model's major version. Empty
// when the form fits.
std::string DeviceFormError(const std::string& major, const std::string& operation, pugi::xml_node device)
{
    // The operation's name carries both facts needed here: which kind of device it is, and whether
    // it is added or updated.
    const bool routePoint = operation.find("CTIRoutePoint") != std::string::npos;
    const bool add = operation.starts_with("add");
    const std::string model = routePoint ? "CTI Route Point" : "CTI Port";
    if (std::string(device.child("name").text().get()).empty()) return "name missing";
    // Product, model and class are required in every add, and in updates of phones outside version
    // 4. A version 4 phone update must not have a product at all, as checked further down.
    if (add || (!routePoint && major != "4")) {
        if (device.child("product").text().get() != model || device.child("model").text().get() != model)
            return "product and model must be " + model;
        if (device.child("class").text().get() != std::string(routePoint ? "CTI Route Point" : "Phone"))
            return "wrong class";
    }
    if (add && device.child("protocol").text().get() != std::string(major == "4" ? "Tavik-station" : "SCCP"))
        return "wrong protocol for version " + major;
    // Just the first line is looked at. If there is none, a null node results, whose children are
    // absent too, so the checks on it pass.
    pugi::xml_node line = device.child("lines").child("line");
    if (major == "4") {
        for (const char* name : {"networkLocation", "aarNeighborhoodName", "commonDeviceConfig", "versionStamp"})
            if (device.child(name)) return std::string(name) + " is not known in version 4";
        if (routePoint && add && device.child("userLocale")) return "userLocale is not known in version 4";
        if (!add && !routePoint && device.child("product")) return "product is not known in a version 4 update";
        for (const char* name : {"monitoringCSSName", "mwIPolicy"})
            if (line.child(name)) return std::string(name) + " is not known in version 4";
        if (routePoint && !add && line.child("displayASCII")) return "displayASCII is not known in version 4";
    } else if (device.child("aarNeighborhoodId") || device.child("aarNeighborhood")) {
        return "the AAR group goes by name outside version 4";
    }
    // An absent line is accepted here; AddDevice and UpdateDevice report it themselves.
    if (line && std::string(line.attribute("index").value()) != "1") return "line index missing";
    return {};
}

}  // namespace

// Adds a phone or route point and maps it to a line that must exist already. A name in use sets
// duplicate and returns false without an error text, as in AddLine.
bool TSoapSimServer::AddDevice(const std::string& operation, pugi::xml_node request, std::string& result,
                               std::string& error, bool& duplicate)
{
    std::scoped_lock lock(modelMutex_);
    const std::string major = MajorVersion();
    const bool routePoint = operation == "addCTIRoutePoint";
    // Adds wrap the device in an element of their own, while the updates handled by UpdateDevice
    // carry the fields directly in the request.
    pugi::xml_node device = request.child(routePoint ? "routePoint" : "newPhone");
    if (!device) return error = std::string(routePoint ? "routePoint" : "newPhone") + " missing", false;
    if (error = DeviceFormError(major, operation, device); !error.empty()) return false;
    const std::string name = device.child("name").text().get();
    TStatement existing;
    if (!Prepare(model_, "SELECT 1 FROM device WHERE name = ?", existing, error)) return false;
    sqlite3_bind_text(existing.Handle, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(existing.Handle) == SQLITE_ROW) return duplicate = true, false;
    // This statement lives until the method returns, so it is reset by hand before the write.
    // Those declared in the branches below are finalized when their branch ends.
    sqlite3_reset(existing.Handle);
    // The line: by its uuid, or (a default route point) by number and partition name.
    pugi::xml_node lines = device.child("lines");
    std::string line;
    // A lineIdentifier wins over a dirn if both are given. Either way a line that is not found
    // leaves the key empty, and the check after the branches reports it.
    if (pugi::xml_node identifier = lines.child("lineIdentifier")) {
        bool known = true;
        const std::string partition = PartitionKey("", identifier.child("routePartitionName").text().get(), known);
        TStatement found;
        if (!Prepare(model_, "SELECT pkid FROM numplan WHERE dnorpattern = ? AND coalesce(fkroutepartition, '') = ?",
                     found, error))
            return false;
        const std::string number = identifier.child("directoryNumber").text().get();
        sqlite3_bind_text(found.Handle, 1, number.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(found.Handle, 2, partition.c_str(), -1, SQLITE_TRANSIENT);
        // Without the test of known, a misspelled partition name would match the line with that
        // number and no partition.
        if (known && sqlite3_step(found.Handle) == SQLITE_ROW) line = ColumnText(found.Handle, 0);
    } else if (pugi::xml_node dirn = lines.child("line").child("dirn")) {
        TStatement found;
        if (!Prepare(model_, "SELECT pkid FROM numplan WHERE lower(pkid) = ?", found, error)) return false;
        const std::string key = Key(dirn.attribute("uuid").value());
        sqlite3_bind_text(found.Handle, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(found.Handle) == SQLITE_ROW) line = ColumnText(found.Handle, 0);
    } else {
        return error = "line missing", false;
    }
    if (line.empty()) return error = "Item not valid: the device's line was not found", false;
    const std::string pkid = NewKey();
    pugi::xml_node first = lines.child("line");
    std::string ignored;
    // The device and its map row are written together or not at all, so a failed map row leaves no
    // device without a line.
    if (!RunSql(model_, "BEGIN", {}, error)) return false;
    // The map row names no index and gets the column's default of 1, which is why the form check
    // insists on index 1. tkclass is 10 for a route point and 1 for a phone.
    const bool ok =
        RunSql(model_, "INSERT INTO device (pkid, name, description, tkclass) VALUES (?, ?, ?, ?)",
               {pkid, name, device.child("description").text().get(), routePoint ? "10" : "1"}, error) &&
        RunSql(model_, "INSERT INTO devicenumplanmap (fkdevice, fknumplan, label, display) VALUES (?, ?, ?, ?)",
               {pkid, line, first.child("label").text().get(), first.child("display").text().get()}, error);
    // The result of ending the transaction goes to a separate string, so a rollback does not
    // overwrite the error that led to it.
    RunSql(model_, ok ? "COMMIT" : "ROLLBACK", {}, ignored);
    if (!ok) return false;
    result = Braced(pkid);
    return true;
}

// Finds the device by name and the new line by uuid before anything is changed, so an unknown one
// leaves the model as it was. The fields stored are the line's mapping, label and display.
bool TSoapSimServer::UpdateDevice(const std::string& operation, pugi::xml_node request, std::string& result,
                                  std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    const std::string major = MajorVersion();
    if (error = DeviceFormError(major, operation, request); !error.empty()) return false;
    const std::string name = request.child("name").text().get();
    TStatement found;
    if (!Prepare(model_, "SELECT pkid FROM device WHERE name = ?", found, error)) return false;
    sqlite3_bind_text(found.Handle, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(found.Handle) != SQLITE_ROW) return error = "Item not valid: device " + name + " not found", false;
    const std::string pkid = ColumnText(found.Handle, 0);
    sqlite3_reset(found.Handle);
    pugi::xml_node first = request.child("lines").child("line");
    const std::string key = Key(first.child("dirn").attribute("uuid").value());
    TStatement line;
    if (!Prepare(model_, "SELECT pkid FROM numplan WHERE lower(pkid) = ?", line, error)) return false;
    sqlite3_bind_text(line.Handle, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    // A request without a line ends here too: its key is empty and matches no row.
    if (sqlite3_step(line.Handle) != SQLITE_ROW) return error = "Item not valid: line " + key + " not found", false;
    const std::string linePkid = ColumnText(line.Handle, 0);
    sqlite3_reset(line.Handle);
    // The device's line 1 becomes the line named.
    std::string ignored;
    if (!RunSql(model_, "BEGIN", {}, error)) return false;
    // The delete is limited to index 1, so further lines of the device stay. The new row gets
    // index 1 by default and takes the free place. The transaction keeps the device from losing
    // its line if the insert fails.
    const bool ok =
        RunSql(model_, "DELETE FROM devicenumplanmap WHERE fkdevice = ? AND numplanindex = 1", {pkid}, error) &&
        RunSql(model_, "INSERT INTO devicenumplanmap (fkdevice, fknumplan, label, display) VALUES (?, ?, ?, ?)",
               {pkid, linePkid, first.child("label").text().get(), first.child("display").text().get()}, error);
    RunSql(model_, ok ? "COMMIT" : "ROLLBACK", {}, ignored);
    if (!ok) return false;
    result = Braced(pkid);
    return true;
}

// Joins the first column of the rows with semicolons, so A and B give "A;B". An SQL error gives an
// empty string instead of a message. It takes the model's lock, so a caller must not hold it.
std::string TSoapSimServer::ModelText(const char* sql)
{
    std::scoped_lock lock(modelMutex_);
    TStatement s;
    std::string error;
    if (!Prepare(model_, sql, s, error)) return "";
    std::string text;
    while (sqlite3_step(s.Handle) == SQLITE_ROW) text += (text.empty() ? "" : ";") + ColumnText(s.Handle, 0);
    return text;
}

// Lists users by id with their devices, as in "u1:SEP1+SEP2;u2:". A user without devices keeps the
// colon, because group_concat gives NULL there and ColumnText makes that empty.
std::string TSoapSimServer::UsersText()
{
    std::scoped_lock lock(modelMutex_);
    TStatement s;
    std::string error;
    if (!Prepare(model_,
                 "SELECT enduser.userid, (SELECT group_concat(device.name, '+') FROM enduserdevicemap, device WHERE "
                 "enduserdevicemap.fkenduser = enduser.pkid AND device.pkid = enduserdevicemap.fkdevice) FROM enduser "
                 "ORDER BY enduser.userid",
                 s, error))
        return "";
    std::string users;
    while (sqlite3_step(s.Handle) == SQLITE_ROW)
        users += (users.empty() ? "" : ";") + ColumnText(s.Handle, 0) + ":" + ColumnText(s.Handle, 1);
    return users;
}

// An empty list removes the user's associations.
bool TSoapSimServer::UpdateUser(const std::string& userId, const std::vector<std::string>& devices, std::string& error)
{
    std::scoped_lock lock(modelMutex_);
    TStatement user;
    if (!Prepare(model_, "SELECT pkid FROM enduser WHERE userid = ?", user, error)) return false;
    sqlite3_bind_text(user.Handle, 1, userId.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(user.Handle) != SQLITE_ROW) return error = "Item not valid: user " + userId + " not found", false;
    const std::string pkid = ColumnText(user.Handle, 0);
    // Device names are resolved before the first change, so one unknown name refuses the request
    // and leaves the old associations in place.
    std::vector<std::string> keys;
    for (const std::string& name : devices) {
        TStatement device;
        if (!Prepare(model_, "SELECT pkid FROM device WHERE name = ?", device, error)) return false;
        sqlite3_bind_text(device.Handle, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(device.Handle) != SQLITE_ROW) return error = "Item not valid: device " + name + " not found", false;
        keys.push_back(ColumnText(device.Handle, 0));
    }
    // The list replaces the user's associations as a whole.
    if (!RunSql(model_, "BEGIN", {}, error)) return false;
    bool ok = RunSql(model_, "DELETE FROM enduserdevicemap WHERE fkenduser = ?", {pkid}, error);
    // Stops at the first failed insert, and the rollback then brings back the deleted rows as
    // well.
    for (size_t i = 0; ok && i < keys.size(); ++i)
        ok = RunSql(model_, "INSERT INTO enduserdevicemap (fkenduser, fkdevice) VALUES (?, ?)", {pkid, keys[i]}, error);
    std::string ignored;
    RunSql(model_, ok ? "COMMIT" : "ROLLBACK", {}, ignored);
    return ok;
}

// Turns one HTTP request into the complete reply text. Path and credentials are checked first, and
// a request refused there is not recorded. Then the request is parsed and recorded, faults that
// replace the reply are applied, the operation runs, and the remaining faults change its result.
// It runs on many threads at once, so the shared fields are read and written in short locked
// blocks.
std::string TSoapSimServer::Answer(const std::string& method, const std::string& path,
                                   const std::string& authorization, const std::string& body)
{
    {
        std::scoped_lock lock(mutex_);
        if (method != "POST" || !PathServes(platform_, path)) return Response(404, "");
    }
    std::string user;
    std::string password;
    if (authorization.starts_with("Basic ")) {
        const std::string coded = authorization.substr(6);
        // Base64 turns 4 characters into 3 bytes, so a buffer as long as the input is large
        // enough.
        std::string decoded(coded.size(), '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                      reinterpret_cast<const unsigned char*>(coded.data()), static_cast<int>(coded.size()));
        if (n > 0) {
            // EVP_DecodeBlock counts the padding as zero bytes: "YTo=" gives 3 bytes, "a:" and a
            // NUL. Those have to go, or the password would not compare equal.
            decoded.resize(static_cast<size_t>(n));
            while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
            const size_t colon = decoded.find(':');
            // Splits at the first colon, so a password may contain colons: "a:b:c" is user a with
            // password b:c.
            if (colon != std::string::npos) user = decoded.substr(0, colon), password = decoded.substr(colon + 1);
        }
    }
    // A missing or unreadable header leaves both names empty and is compared like any other pair.
    if (user != options_.UserName || password != options_.Password) {
        if (options_.Verbose) Log("refused credentials of user '" + user + "'");
        return Response(401, "", "WWW-Authenticate: Basic realm=\"soapsim\"\r\n");
    }
    pugi::xml_document document;
    const bool valid = static_cast<bool>(document.load_buffer(body.data(), body.size()));
    // The request element: the first element inside the body.
    pugi::xml_node request;
    std::string operation = "invalid";
    if (valid) {
        // Matches Body by its local name, so the client may choose its own prefix for the
        // envelope. The node points into document and is valid as long as that lives.
        if (auto node = document.select_node("//*[local-name()='Body']/*[1]")) request = node.node();
        if (request) {
            operation = request.name();
            // "zelk:getUser" becomes "getUser". The prefix is not checked.
            if (const size_t colon = operation.find(':'); colon != std::string::npos) operation.erase(0, colon + 1);
        }
    }
    // Empty for requests without an sql element, so ParseNumber fails for them and the match is
    // recorded as "none".
    const std::string sql = request ? request.child("sql").text().get() : "";
    std::string number;
    bool prefix = false;
    const bool parsed = ParseNumber(sql, number, prefix);
    TFault fault;
    {
        // Recorded before the fault is applied, so requests answered by an injected fault count
        // too, as do those with invalid XML. The fault is copied under the same lock; this request
        // then uses its copy, and a delay does not hold the lock.
        std::scoped_lock lock(mutex_);
        ++requests_;
        lastUser_ = user;
        lastXmlValid_ = valid;
        lastNumber_ = number;
        lastKind_ = !parsed ? "none" : prefix ? "prefix" : "exact";
        lastBody_ = body;
        lastSql_ = sql;
        // The list of names stops at 1000 entries, while requests_ goes on counting.
        if (received_.size() < 1000) received_.push_back(operation);
        fault = fault_;
    }
    if (options_.Verbose) Log("request " + operation + (sql.empty() ? "" : ": " + sql));
    // A delay is the one fault that goes on to the normal answer. The three after it return at
    // once, so the model is not touched.
    if (fault.Kind == "delay") std::this_thread::sleep_for(std::chrono::milliseconds(fault.Ms));
    if (fault.Kind == "status") return Response(fault.Status, "<error/>");
    if (fault.Kind == "redirect") return Response(307, "", "Location: " + fault.Location + "\r\n");
    // The XML breaks off, but Response counts the shortened text, so the HTTP reply is complete
    // and the error shows up in the client's XML parser.
    if (fault.Kind == "malformed") return Response(200, "<SOAP-ENV:Envelope><row><name>SEP");
    if (!valid || !request) return Response(500, Fault("bad request"));
    if (const std::string why = EnvelopeFormError(document, request, operation); !why.empty())
        return Response(500, Fault(why));

    std::string content;
    std::string error;
    bool ok = false;
    bool duplicate = false;
    // Each branch sets ok and fills either content or error. Content is used further down only if
    // ok is true, so what a failed operation left in it does no harm.
    if (operation == "executeSQLQuery") {
        ok = Query(sql, fault.Kind == "short", content, error);
    } else if (operation == "executeSQLUpdate") {
        int64_t changed = 0;
        ok = Update(sql, changed, error);
        content = "<rowsUpdated>" + std::to_string(changed) + "</rowsUpdated>";
    } else if (operation == "getUser") {
        ok = GetUser(request.child("userid").text().get(), content, error);
    } else if (operation == "getPhone") {
        ok = GetPhone(request.child("phoneId").text().get(), content, error);
    } else if (operation == "getLine") {
        ok = GetLine(request.child("uuid").text().get(), content, error);
    } else if (operation == "addLine") {
        ok = AddLine(request, content, error, duplicate);
    } else if (operation == "addCTIRoutePoint" || operation == "addPhone") {
        ok = AddDevice(operation, request, content, error, duplicate);
    } else if (operation == "updateCTIRoutePoint" || operation == "updatePhone") {
        ok = UpdateDevice(operation, request, content, error);
    } else if (operation == "updateLine") {
        ok = UpdateLine(request, content, error);
    } else if (operation == "removeLine") {
        // The id sits in a different element by item: phoneId for phones, uuid for lines and route
        // points. A missing element gives an empty id, which is reported as not found.
        ok = RemoveRow("numplan", request.child("uuid").text().get(), error);
    } else if (operation == "removePhone") {
        ok = RemoveRow("device", request.child("phoneId").text().get(), error);
    } else if (operation == "removeCTIRoutePoint") {
        ok = RemoveRow("device", request.child("uuid").text().get(), error);
    } else if (operation == "updateUser") {
        std::vector<std::string> devices;
        for (pugi::xml_node device : request.child("associatedDevices").children("device"))
            devices.push_back(device.text().get());
        ok = UpdateUser(request.child("userid").text().get(), devices, error);
    } else {
        error = "unknown request " + operation;
    }
    // Has to come before the test of ok, since a duplicate arrives as a failure without an error
    // text.
    if (duplicate) {
        // The PBX's duplicate fault: version 4 in the database's words, the
        // others in the interface's.
        std::string major;
        {
            std::scoped_lock lock(modelMutex_);
            major = MajorVersion();
        }
        const bool v4 = major == "4";
        // Goes into the reply without Escape, which would turn the CDATA brackets into plain text.
        const std::string text = v4 ? "Could not insert new row - duplicate value in a UNIQUE INDEX column."
                                    : "<![CDATA[Duplicate value not allowed]]>";
        return Response(200, Envelope("<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>" + text +
                                      "</faultstring><detail><zelk:error xmlns:zelk=\"" + kZelkNs + "\"><zelk:code>" +
                                      (v4 ? "-239" : "4052") + "</zelk:code><zelk:message>" + text +
                                      "</zelk:message></zelk:error></detail></SOAP-ENV:Fault>"));
    }
    // A real failure wins over the faults below: "soapfault" and "large" change the reply of an
    // operation that succeeded.
    if (!ok) {
        if (options_.Verbose) Log("fault: " + error);
        // The PBX answers a refused item operation with a success status and
        // the fault in the body, with its code.
        if (operation.starts_with("add") || (operation.starts_with("update") && operation != "updateUser") ||
            operation.starts_with("remove"))
            return Response(200, Envelope("<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>" +
                                          Escape(error) + "</faultstring><detail><zelk:error xmlns:zelk=\"" + kZelkNs +
                                          "\"><zelk:code>5007</zelk:code><zelk:message>" + Escape(error) +
                                          "</zelk:message></zelk:error></detail></SOAP-ENV:Fault>"));
        return Response(500, Fault(error));
    }
    // The response element is named after the request. The remove operations and updateUser leave
    // content empty, so their return element is empty.
    const std::string result = "<zelk:" + operation + "Response xmlns:zelk=\"" + kZelkNs + "\"><return>" + content +
                               "</return></zelk:" + operation + "Response>";
    // The operation has already run, so an add answered with this fault has still added its row.
    // With rows set, the real result follows the fault in the same body.
    if (fault.Kind == "soapfault") {
        std::string inner = "<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>" + Escape(fault.Message) +
                            "</faultstring><detail><zelk:error xmlns:zelk=\"" + kZelkNs + "\"><zelk:code>" +
                            Escape(fault.Code) + "</zelk:code><zelk:message>" + Escape(fault.Message) +
                            "</zelk:message></zelk:error></detail></SOAP-ENV:Fault>";
        if (fault.Rows) inner += result;
        return Response(fault.Status != 0 ? fault.Status : 500, Envelope(inner));
    }
    if (fault.Kind == "large") {
        // Shifting by 20 turns MiB into bytes, so 2 gives 2,097,152 blanks. They stand inside an
        // XML comment, which makes the reply long without changing what it says.
        const std::string padding(static_cast<size_t>(fault.MiB) << 20, ' ');
        return Response(200, Envelope(result + "<!--" + padding + "-->"));
    }
    return Response(200, Envelope(result));
}

// Serves one control client until it closes, errs or is silent for 5 seconds, and closes fd. A
// request is a text line with a sequence word, a command and fields. The reply repeats the
// sequence word, so that a client can match the two, followed by a result code.
void TSoapSimServer::HandleControl(int fd)
{
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string in;
    char buffer[4096];
    for (;;) {
        size_t end;
        // One receive may bring several lines or part of one. Complete lines are answered in
        // order, the rest waits in the buffer for the next receive, and a last line without a line
        // feed is not carried out.
        while ((end = in.find('\n')) != std::string::npos) {
            const std::string text = in.substr(0, end);
            in.erase(0, end + 1);
            ctisim::TCtiSimLine request;
            std::string error;
            std::vector<std::pair<std::string, std::string>> answer;
            // The code for a refused request, 0 being success. It stays for lines that do not
            // parse or have too few words; a sequence word of 0 goes with it, since none could be
            // read.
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
            // MSG_NOSIGNAL turns a vanished client into an error return; without it SIGPIPE would
            // end the whole server by default.
            if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || in.size() > kMaxRequest) break;
        in.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
}

// Carries out one command and fills the fields of its answer, returning 0 or -4. The caller has
// made sure that there are at least two words, as the command is the second.
int32_t TSoapSimServer::Control(const ctisim::TCtiSimLine& request,
                                std::vector<std::pair<std::string, std::string>>& answer)
{
    const std::string& command = request.Words[1];
    // Puts the reason into the answer and gives the code to return, so that a check can refuse in
    // one statement.
    const auto bad = [&](const std::string& why) {
        answer.emplace_back("error", why);
        return -4;
    };
    // Read before the state's own lock: the model has a lock of its own.
    const std::string users = command == "state" ? UsersText() : std::string();
    const std::string devices =
        command == "state" ? ModelText("SELECT name || ':' || description FROM device ORDER BY name") : std::string();
    const std::string lines =
        command == "state" ? ModelText("SELECT dnorpattern || '/' || coalesce((SELECT name FROM routepartition WHERE "
                                       "pkid = fkroutepartition), '') || ':' || description FROM numplan ORDER BY "
                                       "dnorpattern, fkroutepartition")
                           : std::string();
    const std::string maps =
        command == "state" ? ModelText("SELECT (SELECT name FROM device WHERE pkid = fkdevice) || '>' || (SELECT "
                                       "dnorpattern FROM numplan WHERE pkid = fknumplan) FROM devicenumplanmap ORDER "
                                       "BY 1")
                           : std::string();
    // Held until the method returns. "reload" takes the model's lock inside it, so code that holds
    // the model's lock must not ask for this one, or the two could wait for each other.
    std::scoped_lock lock(mutex_);
    if (command == "state") {
        answer.emplace_back("requests", std::to_string(requests_));
        answer.emplace_back("users", users);
        answer.emplace_back("devices", devices);
        answer.emplace_back("lines", lines);
        answer.emplace_back("maps", maps);
        answer.emplace_back("number", lastNumber_);
        answer.emplace_back("match", lastKind_);
        answer.emplace_back("user", lastUser_);
        answer.emplace_back("xml", lastXmlValid_ ? "valid" : "invalid");
        answer.emplace_back("fault", fault_.Kind);
        answer.emplace_back("platform", platform_);
        std::string received;
        // Names in the order the requests came, joined by commas, with nothing in front of the
        // first.
        for (const std::string& name : received_) received += (received.empty() ? "" : ",") + name;
        answer.emplace_back("received", received);
        answer.emplace_back("sql", lastSql_);
        answer.emplace_back("body", lastBody_);
        return 0;
    }
    if (command == "platform") {
        const std::string name = request.Text("name");
        // Checked here because the name is used as it is by later requests, and an unknown one
        // would serve no path at all.
        if (name != "LINUX" && name != "WINDOWS") return bad("platform needs name=LINUX or name=WINDOWS");
        platform_ = name;
        return 0;
    }
    if (command == "reload") {
        // The model as loaded at start, the recorded requests forgotten.
        std::string error;
        // The platform and the fault set earlier stay in force, and so do the last user, number
        // and match.
        if (!LoadModel(error)) return bad(error);
        requests_ = 0;
        received_.clear();
        lastBody_.clear();
        lastSql_.clear();
        return 0;
    }
    if (command != "fault") return bad("unknown command: " + command);
    // Filled in a local copy and stored after the checks, so a refused command leaves the fault in
    // force unchanged.
    TFault fault;
    // Without a kind this is "none", which switches an earlier fault off.
    fault.Kind = request.Text("kind", "none");
    if (fault.Kind == "status") {
        // The default of 0 lies outside the range, so a missing code is refused by the same test
        // as a wrong one.
        if (!request.Int("code", fault.Status, 0) || fault.Status < 300 || fault.Status > 599)
            return bad("status needs code= (300 to 599)");
    } else if (fault.Kind == "soapfault") {
        fault.Code = request.Text("code", "5000");
        fault.Message = request.Text("message", "Simulated fault");
        fault.Rows = request.Text("rows") == "1";
        // Here the default is a valid value: without status= the fault goes out with 500.
        if (!request.Int("status", fault.Status, 500) || (fault.Status != 200 && fault.Status != 500))
            return bad("soapfault takes status=200 or status=500");
    } else if (fault.Kind == "delay") {
        if (!request.Int("ms", fault.Ms, -1) || fault.Ms < 0) return bad("delay needs ms= (0 or more)");
    } else if (fault.Kind == "large") {
        // The default of -1 makes the field compulsory. The upper limit of 64 bounds the memory
        // Answer allocates for the padding.
        if (!request.Int("mib", fault.MiB, -1) || fault.MiB < 0 || fault.MiB > 64) return bad("large needs mib= (0 to 64)");
    } else if (fault.Kind == "redirect") {
        fault.Location = request.Text("location");
        if (fault.Location.empty()) return bad("redirect needs location=");
    } else if (fault.Kind != "none" && fault.Kind != "malformed" && fault.Kind != "short") {
        return bad("unknown fault kind: " + fault.Kind);
    }
    // Stays in force for all following requests until another fault command replaces it; a request
    // does not use it up.
    fault_ = fault;
    return 0;
}

}  // namespace soapsim
