// TSoapSimServer: the simulated SOAP administration interface of the PBX.
// It serves HTTPS on a loopback port (OpenSSL, the certificate and key it is
// given), checks the request path of its platform and the Basic credentials,
// and answers from a model of the PBX's configuration tables in an in-memory
// SQLite database, loaded from a fixture (SQL statements) and/or a file of
// device lines: executeSQLQuery and executeSQLUpdate run the SQL received on
// the model, getUser and updateUser read and replace a user's associated
// devices. A Unix control socket (the ctisim line syntax) takes the "fault",
// "platform", "reload" and "state" commands of the soapsim tool.
//
// Run() polls both listeners on the caller's thread; each HTTPS connection is
// served on a thread of its own, so a delayed reply never blocks the control
// socket. The fault and the recorded state sit under one mutex, the model
// under another (taken after the first when both are held).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/ctisim/protocol/TCtiSimLine.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct sqlite3 sqlite3;
namespace pugi {
class xml_node;
}

namespace soapsim {

struct TSoapSimOptions {
    uint16_t Port = 0;
    std::string ControlPath;
    std::string CertFile;
    std::string KeyFile;
    std::string LinesFile;
    std::string ModelFile;
    std::string UserName = "admin";
    std::string Password;
    std::string Platform = "LINUX";
    bool Verbose = false;
};

// One device line of the lines file.
struct TSimLine {
    std::string Name, Desc, Extension, Index, Partition, PartitionName, Css, CssName;
};

class TSoapSimServer {
public:
    explicit TSoapSimServer(TSoapSimOptions options);
    ~TSoapSimServer();
    TSoapSimServer(const TSoapSimServer&) = delete;
    TSoapSimServer& operator=(const TSoapSimServer&) = delete;

    bool Listen(std::string& error);
    uint16_t Port() const { return options_.Port; }
    // Serves until stopFd becomes readable.
    void Run(int stopFd);

    // The number of a directory number query (exact, or the LIKE prefix),
    // recorded for the "state" command.
    static bool ParseNumber(const std::string& sql, std::string& number, bool& prefix);
    // The SQL as SQLite runs it: a leading "SELECT TOP n" or "SELECT FIRST n"
    // becomes a LIMIT n at the end.
    static std::string RowLimitToSqlite(const std::string& sql);
    // The request path of a platform ("LINUX": "/zelk" and "/zelk/",
    // "WINDOWS": the Windows build's path); false for another path.
    static bool PathServes(const std::string& platform, const std::string& path);

private:
    struct TFault {
        std::string Kind = "none";
        int32_t Status = 0;
        int32_t Ms = 0;
        int32_t MiB = 0;
        std::string Code, Message, Location;
        bool Rows = false;
    };
    void Serve(int fd);
    std::string Answer(const std::string& method, const std::string& path, const std::string& authorization,
                       const std::string& body);
    bool LoadModel(std::string& error);
    // Runs a query; the rows as XML, or false with the SQLite error.
    bool Query(const std::string& sql, bool shortRows, std::string& rows, std::string& error);
    bool Update(const std::string& sql, int64_t& changed, std::string& error);
    bool GetUser(const std::string& userId, std::string& result, std::string& error);
    bool UpdateUser(const std::string& userId, const std::vector<std::string>& devices, std::string& error);
    bool GetLine(const std::string& uuid, std::string& result, std::string& error);
    bool GetPhone(const std::string& uuid, std::string& result, std::string& error);
    std::string MajorVersion();
    // The line and device operations. AddLine sets duplicate when the
    // number exists in that partition (the PBX's duplicate fault).
    bool AddLine(pugi::xml_node request, std::string& result, std::string& error, bool& duplicate);
    bool UpdateLine(pugi::xml_node request, std::string& result, std::string& error);
    bool RemoveRow(const std::string& table, const std::string& uuid, std::string& error);
    // addCTIRoutePoint and addPhone: the device on its line (by uuid, or
    // by number and partition name); updateCTIRoutePoint and updatePhone:
    // the device by name takes the line named as its line 1.
    bool AddDevice(const std::string& operation, pugi::xml_node request, std::string& result, std::string& error,
                   bool& duplicate);
    bool UpdateDevice(const std::string& operation, pugi::xml_node request, std::string& result, std::string& error);
    // A new random key. Caller holds the model's lock.
    std::string NewKey();
    // A partition's key by uuid (braced or not) or else by name; known is
    // false when one is given and not found. Caller holds the model's lock.
    std::string PartitionKey(const std::string& uuidOrEmpty, const std::string& name, bool& known);
    // The first column of every row of a query, joined by ";".
    std::string ModelText(const char* sql);
    // Each user with its associated devices: "userid:name+name;...".
    std::string UsersText();
    void HandleControl(int fd);
    int32_t Control(const ctisim::TCtiSimLine& request, std::vector<std::pair<std::string, std::string>>& answer);
    void Log(const std::string& text) const;

    TSoapSimOptions options_;
    SSL_CTX* context_ = nullptr;
    int httpsFd_ = -1;
    int controlFd_ = -1;
    std::vector<TSimLine> lines_;
    std::mutex modelMutex_;
    sqlite3* model_ = nullptr;
    std::vector<std::thread> workers_;

    mutable std::mutex mutex_;
    TFault fault_;
    int32_t requests_ = 0;
    std::string lastNumber_;
    std::string lastUser_;
    std::string lastKind_;
    bool lastXmlValid_ = false;
    std::string platform_;
    std::vector<std::string> received_;
    std::string lastBody_;
    std::string lastSql_;
};

}  // namespace soapsim
