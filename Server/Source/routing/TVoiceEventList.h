// TVoiceEventItem, TVoiceEventOutcome and TVoiceEventList: the voice server
// requests that the main service thread sent and whose answers are still
// outstanding, and a script's result on its way to the router.
//
// The list owns its items and has its own lock (a leaf lock): Add and Extract
// take it themselves, a walk holds it through Lock/Unlock. Fires no events.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/routing/TRouteDestination.h"

namespace server {

class TDeviceQueueItem;
class TICDCallItem;

class TVoiceEventOutcome {
public:
    bool Terminate = false;
    bool Ignore = false;
    bool Failed = false;
    TRouteDestination Destination;                 // owned
    std::unique_ptr<TICDCallDataPacketList> DataPackets = std::make_unique<TICDCallDataPacketList>();

    // Sets the flags from a script's result code (4, 5, 6).
    void SetResultCode(int32_t code);
};

class TVoiceEventItem {
public:
    int32_t InvokeID = -1;
    uint8_t EventType = 0;
    uint8_t Flag = 0;
    TICDCallItem* Call = nullptr;
    TDeviceQueueItem* Device = nullptr;
    void* Object = nullptr;
    std::string Text1;
    std::string Text2;
    std::unique_ptr<TVoiceEventOutcome> Outcome;
};

class TVoiceEventList {
public:
    void Add(std::unique_ptr<TVoiceEventItem> item);
    // Takes out the first item with that invoke identifier; nullptr when none.
    std::unique_ptr<TVoiceEventItem> Extract(int32_t invokeId);
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    // With the lock held by the caller.
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    TVoiceEventItem* Item(int32_t index) const { return items_.at(static_cast<size_t>(index)).get(); }
    void Clear();

private:
    std::recursive_mutex lock_;  // never held while another is taken
    std::vector<std::unique_ptr<TVoiceEventItem>> items_;
};

}  // namespace server
