// Helpers of the recording link's tests: a registry file holding the node's
// key, and a recorder of interface events that waits for what a test expects.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/telephony/recording/TBaseRecordNode.h"
#include "common/tests/ReplaceFile.h"

namespace server::recording::testing {

inline const std::string kKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Call Recording";

// A registry file in a fresh temporary folder, removed with the object.
class TTempRegistry {
public:
    TTempRegistry()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "recreg.XXXXXX").string();
        if (const char* folder = ::mkdtemp(pattern.data())) folder_ = folder;
        path_ = folder_ + "/registry.reg";
    }
    // With everything in it: the registry keeps its lock file beside the file.
    ~TTempRegistry()
    {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    // Writes the key with the given value lines ("\"Name\"=..."), the
    // file replaced whole: the link may read it meanwhile.
    void Write(const std::vector<std::string>& values)
    {
        std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Call Recording]\r\n";
        for (const auto& v : values) text += v + "\r\n";
        common::testsupport::ReplaceFileText(path_, text);
    }
    void WriteEmpty() { common::testsupport::ReplaceFileText(path_, "Windows Registry Editor Version 5.00\r\n\r\n"); }
    const std::string& Path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

inline std::string Dword(const std::string& name, uint32_t value)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", value);
    return "\"" + name + "\"=dword:" + hex;
}

struct TEventRecord {
    TICDClientConn* Connection;
    int32_t Code;
    int32_t InvokeId;
    int32_t Status;
    TEventData Data;
    bool HadAttachment;
};

class TEventRecorder {
public:
    TInterfaceEvent Handler()
    {
        return [this](TICDClientConn* connection, int32_t code, const TDataAttachment* attachment,
                      const TEventData& data, int32_t invokeId, int32_t status) {
            std::scoped_lock guard(lock_);
            events_.push_back({connection, code, invokeId, status, data, attachment != nullptr});
            changed_.notify_all();
        };
    }
    // The predicate runs under the recorder's lock: it must only read the events.
    bool WaitFor(const std::function<bool(const std::vector<TEventRecord>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return done(events_); });
    }
    std::vector<TEventRecord> Events()
    {
        std::scoped_lock guard(lock_);
        return events_;
    }
    // The record answers per invoke id.
    std::map<int32_t, std::vector<TEventRecord>> Answers()
    {
        std::scoped_lock guard(lock_);
        std::map<int32_t, std::vector<TEventRecord>> byId;
        for (const auto& e : events_) {
            if (e.Code == IE_CALLRECORD) byId[e.InvokeId].push_back(e);
        }
        return byId;
    }
    size_t ConnectionEvents(int32_t status)
    {
        std::scoped_lock guard(lock_);
        return CountConnectionEvents(events_, status);
    }
    // Waits until at least `times` connection events of the status arrived.
    bool WaitConnectionEvents(int32_t status, size_t times)
    {
        return WaitFor([&](const auto& events) { return CountConnectionEvents(events, status) >= times; });
    }
    static size_t CountConnectionEvents(const std::vector<TEventRecord>& events, int32_t status)
    {
        size_t n = 0;
        for (const auto& e : events) n += e.Code == IE_CONNECTION && e.Status == status;
        return n;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TEventRecord> events_;
};

}  // namespace server::recording::testing
