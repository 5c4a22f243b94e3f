// TZelkHooks: the main service thread's PBX SOAP client. Made at start-up
// from the external-source connection properties, told of their later
// changes (on the client protocol's read thread), freed at shutdown; asked
// by the deferred logon (main service thread) for the device lines of a
// number. The client is held by a shared pointer under a lock of its own, so
// a property change never meets a client being freed; a look-up runs on its
// own copy of the settings (see TZelk). No password reaches a trace.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/telephony/soap/TZelk.h"

namespace server {

class TICDMainServiceThread;

class TZelkHooks {
public:
    explicit TZelkHooks(TICDMainServiceThread& thread);
    ~TZelkHooks();
    TZelkHooks(const TZelkHooks&) = delete;
    TZelkHooks& operator=(const TZelkHooks&) = delete;

    void StartZelk();
    void StopZelk();
    void SetZelkConnectionProperty(const std::string& name, const std::string& data);
    std::vector<soap::TDeviceLinesProps> GetMacAddressByDN(const std::string& directoryNumber, bool primaryOnly);
    void ZelkDebugEvent(const std::string& text);
    bool Running() const;

    // Main-process trace lines; unset: the thread's main trace.
    std::function<void(const std::string&)> OnTrace;
    // One error file record (code, sub-code, description, information);
    // unset: the run error log.
    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)> OnRunError;

private:
    void Trace(std::initializer_list<std::string_view> fields);
    std::shared_ptr<soap::TZelk> Client() const;

    TICDMainServiceThread& thread_;
    mutable std::mutex mutex_;  // never held while another is taken
    std::shared_ptr<soap::TZelk> zelk_;
};

}  // namespace server
