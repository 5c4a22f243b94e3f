// TRecordEnvironment: what the main service thread holds of the call
// recording link: the kind of recording system and its node, whose recording
// thread starts with the environment. Connect and StartRecord hand requests
// to the recording thread and return at once; the outcome comes back through
// the interface event, raised on the recording thread. Any thread may call
// it; the destructor (not on the recording thread) stops the thread and
// answers every request still held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Server/Source/telephony/recording/TBaseRecordNode.h"

namespace server::recording {

class TEyretelNode;

// The recording systems of "Recording Type".
enum TCallRecordSystemType : uint8_t { crstNone = 0, crstEyretel = 1, crstDataVoice = 2 };

class TRecordEnvironment {
public:
    // registryFile: empty for the process's registry. startThread false:
    // the node's thread steps are left to a test.
    TRecordEnvironment(TCallRecordSystemType kind, const std::string& key, const std::string& registryFile = {},
                       bool startThread = true);
    ~TRecordEnvironment();
    TRecordEnvironment(const TRecordEnvironment&) = delete;
    TRecordEnvironment& operator=(const TRecordEnvironment&) = delete;

    void SetDebugEvent(common::TDebugEvent handler);
    void SetInterfaceEvent(TInterfaceEvent handler);
    void Connect();
    // `connectionUse`: a use of the connection that the request's item
    // holds until it is answered or dropped.
    void StartRecord(int32_t invokeId, TICDClientConn* connection, std::unique_ptr<TDataAttachment> attachment,
                     int32_t appCallId, int32_t callId, const std::string& device,
                     std::shared_ptr<void> connectionUse = {});
    bool IsConnected() const;
    TRecordThread* GetThread();

    TCallRecordSystemType Kind() const { return kind_; }
    TEyretelNode& Node() { return *node_; }

private:
    const TCallRecordSystemType kind_;
    std::unique_ptr<TEyretelNode> node_;
};

}  // namespace server::recording
