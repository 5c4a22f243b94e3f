// TZelk: the PBX's SOAP administration client. It posts SQL queries over
// the shared SOAP transport (certificate and host name verified, TLS 1.2 or
// later) and turns the reply rows into line records; the server uses one
// query, the device lines of a directory number.
//
// The main service thread makes requests; the setters may run on any thread
// (the client protocol's read thread). A request copies the connection
// settings under the client's lock and then runs without it, so a setter
// never waits for a reply. Events fire on the requesting thread, never under
// the lock. Neither the password nor the Authorization header reaches a
// trace.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/FireEvent.h"
#include "common/soap/TSoapTransport.h"

namespace server::soap {

// One reply row: the lines of a device that carry the directory number.
struct TDeviceLinesProps {
    std::string DeviceName;
    std::string DeviceDescription;
    std::string CallingSearchSpaceKey;
    std::string CallingSearchSpaceName;
    std::string Extension;
    std::string LineIndex;
    std::string RoutePartitionKey;
    std::string RoutePartitionName;
};

// Handed to OnZelkResponse when a reply arrives.
struct TZelkResponse {
    std::string Text = "ZELK_RESPONSE_INTERNAL";
};

// The fixed names of the SOAP exchange.
namespace zelkns = ::common::zelkns;

class TZelk {
public:
    // Replies above this size are refused (error "9000").
    static constexpr size_t kMaxReply = common::TSoapTransport::kMaxReply;
    // Reply traces are cut to this many bytes.
    static constexpr size_t kMaxTrace = common::TSoapTransport::kMaxTrace;
    // The time-out used when none (0 or less) is set.
    static constexpr int32_t kDefaultTimeOut = 10000;

    // caFile: the certificates that sign the PBX's (empty: the system store).
    TZelk(std::string server, int32_t port, std::string userName, std::string password, int32_t timeOut,
          int32_t pageSize, std::string dvnVersion, std::string caFile = {});
    ~TZelk();
    TZelk(const TZelk&) = delete;
    TZelk& operator=(const TZelk&) = delete;

    using TErrorEvent = std::function<void(const std::string& code, const std::string& text, const std::string& data)>;
    TErrorEvent OnZelkError;
    std::function<void(const TZelkResponse& reponse)> OnZelkResponse;
    common::TDebugEvent OnZelkDebug;

    void SetServer(const std::string& server);
    void SetPort(int32_t port);
    void SetUserName(const std::string& userName);
    void SetPassword(const std::string& password);
    std::string Server() const;
    int32_t Port() const;
    int32_t TimeOut() const;
    // The page size it was created with ("PAGE_SIZE").
    int32_t PageSize() const { return pageSize_; }
    std::string UserName() const;
    std::string DVNVersion() const;
    std::string Url() const;
    bool IsCreationSuccessfull() const { return created_; }
    std::string LastErrorCode() const;
    std::string LastErrorDesc() const;

    // Posts the request; the reply body, or empty after an error (reported
    // on OnZelkError).
    std::string PostRequest(const std::string& request);
    // The device lines of a directory number (empty: none, or an error).
    std::vector<TDeviceLinesProps> GetLinesByDN(const std::string& directoryNumber, bool primaryOnly);

    // The request text of GetLinesByDN.
    static std::string LinesRequest(const std::string& directoryNumber, bool primaryOnly);
    // The rows of a reply; empty when it has none or is no XML. A row with
    // fewer fields keeps the missing ones empty.
    std::vector<TDeviceLinesProps> GetRowsForGetLinesBy(const std::string& reply);
    static std::string ParseFErrorCodeInXML(const std::string& reply);
    static std::string ParseFErrorDescInXML(const std::string& reply);
    // A text for a trace: cut to kMaxTrace bytes, control characters escaped.
    static std::string TraceText(const std::string& text);

private:
    struct TSettings {
        std::string Server;
        int32_t Port = 0;
        std::string UserName;
        std::string Password;
        std::string Path;
    };
    void Debug(const std::string& text);
    void Error(const std::string& code, const std::string& text);
    TSettings Snapshot() const;
    static std::string UrlOf(const TSettings& settings);

    mutable std::mutex mutex_;  // never held while another is taken
    TSettings settings_;
    std::string dvnVersion_;
    std::string lastErrorCode_;
    std::string lastErrorDesc_;
    std::string lastReply_;
    const int32_t timeOut_;
    const int32_t pageSize_;
    const std::string caFile_;
    bool created_ = true;
};

}  // namespace server::soap
