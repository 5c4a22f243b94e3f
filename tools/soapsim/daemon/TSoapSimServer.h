// TSoapSimServer: the simulated SOAP administration interface of the PBX.
// It serves HTTPS on a loopback port (OpenSSL, the certificate and key it is
// given), checks the request path and the Basic credentials, and answers
// executeSQLQuery from a file of device lines by the SQL literal's number
// (exact, or the LIKE prefix). A Unix control socket (the ctisim line
// syntax) takes the "fault" and "state" commands of the soapsim tool.
//
// Run() polls both listeners on the caller's thread; each HTTPS connection is
// served on a thread of its own, so a delayed reply never blocks the control
// socket. The fault and the recorded state sit under one mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/ctisim/protocol/TCtiSimLine.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace soapsim {

struct TSoapSimOptions {
    uint16_t Port = 0;
    std::string ControlPath;
    std::string CertFile;
    std::string KeyFile;
    std::string LinesFile;
    std::string UserName = "admin";
    std::string Password;
    std::string Path = "/zelk";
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

    // The answer to one SQL text (exposed for the reply builder's tests).
    static bool ParseNumber(const std::string& sql, std::string& number, bool& prefix);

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
    std::string Rows(const std::string& number, bool prefix, bool primary, bool shortRows) const;
    void HandleControl(int fd);
    int32_t Control(const ctisim::TCtiSimLine& request, std::vector<std::pair<std::string, std::string>>& answer);
    void Log(const std::string& text) const;

    TSoapSimOptions options_;
    SSL_CTX* context_ = nullptr;
    int httpsFd_ = -1;
    int controlFd_ = -1;
    std::vector<TSimLine> lines_;
    std::vector<std::thread> workers_;

    mutable std::mutex mutex_;
    TFault fault_;
    int32_t requests_ = 0;
    std::string lastNumber_;
    std::string lastUser_;
    std::string lastKind_;
    bool lastXmlValid_ = false;
};

}  // namespace soapsim
