// TVoiceEventList: the voice requests sent to the voice server and not yet
// answered, each a TVoiceEventItem keyed by its invoke identifier. The list
// owns its items; Take hands one over to the caller.
//
// Its lock guards the list. A request is sent and its item added inside one
// hold of the lock (SendAndAdd), so that a reply handled on another thread
// always finds the item it belongs to.
//
// Any thread: the routing thread and an administration request's thread add,
// the application thread takes and clears.
#pragma once

#include "Server/Source/core/IVoiceRouter.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "Server/Source/model/TRankedMutex.h"

namespace server::voicerouter {

enum TVoiceEventType : uint8_t {
    vetNone = 0,
    vetRegister = 1,
    vetUnregister = 3,
    vetGetPort = 4,
    vetPlayMsg = 5,
    vetStopMsg = 6,
    vetPlayScript = 7,
    vetStopScript = 8,
    vetFreePort = 9,
    vetPortAnswer = 10,
    vetAssignPort = 11,
    vetUnassignPort = 12,
};

// "vetGetPort" ...; "vet????" for a value outside the enumeration.
const char* VoiceEventTypeName(uint8_t kind);

struct TVoiceEventItem {
    int32_t InvokeIdentifier = -1;
    uint8_t Kind = vetNone;
    std::string HistoryCallIdentifier;  // up to 16 characters
    TCall* Call = nullptr;
    TDevice* Device = nullptr;
    TQueue* Queue = nullptr;
    // ',"C:<call identifier>","CI:<call index>"' or empty without a call.
    std::string CallText;
    std::string VoiceMessageData;
    int32_t VoiceMessageType = 0;
    // When the request was sent (SendAndAdd).
    std::chrono::steady_clock::time_point Sent{};
};

class TVoiceEventList {
public:
    void Add(std::unique_ptr<TVoiceEventItem> item);
    // Runs send under the lock; when it answers 0 (sent) with the invoke
    // identifier, the item gets that identifier and is added before the lock
    // is let go. Returns send's result.
    int32_t SendAndAdd(const std::function<int32_t(int32_t& invoke)>& send, std::unique_ptr<TVoiceEventItem> item,
                       int32_t* invoke = nullptr);
    // The first item with this invoke identifier, out of the list; nullptr when none.
    std::unique_ptr<TVoiceEventItem> Take(int32_t invokeIdentifier);
    // Every item, in order, out of the list.
    std::vector<std::unique_ptr<TVoiceEventItem>> TakeAll();
    void Clear();
    size_t Count() const;
    // When the oldest request still waiting for its answer was sent; none
    // while nothing waits.
    std::optional<std::chrono::steady_clock::time_point> OldestSent() const;

    // Calls visit(item) for each item in order, under the list's lock; visit
    // reads only and takes no lock.
    template <class TVisit>
    void ForEachItem(TVisit visit) const
    {
        std::scoped_lock hold(lock_);
        for (const auto& item : items_) visit(static_cast<const TVoiceEventItem&>(*item));
    }

private:
    mutable TRankedMutex<TLockRank::SharedOnly> lock_;  // the voice client sends under it
    std::vector<std::unique_ptr<TVoiceEventItem>> items_;
};

}  // namespace server::voicerouter
