// TLockedList: record commands sent and awaiting the recorder's reply. It
// owns them: whoever takes one out (reply, expiry, fail-all) answers its
// client and frees it.
#pragma once

#include "Server/Source/telephony/recording/TEventItemList.h"

namespace server::recording {

class TLockedList : public TEventItemList {
public:
    void Add(std::unique_ptr<TEventItem> item) { Append(std::move(item)); }
    // The first item with that sequence number, taken out; nullptr when none.
    std::unique_ptr<TEventItem> TakeSequence(uint32_t sequence);
};

}  // namespace server::recording
