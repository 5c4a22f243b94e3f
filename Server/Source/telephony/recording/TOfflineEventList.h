// TOfflineEventList: requests for the recording thread in arrival order
// (the request, the start-up connect, the shutdown). Any thread adds; the
// recording thread takes.
#pragma once

#include "Server/Source/telephony/recording/TEventItemList.h"

namespace server::recording {

class TOfflineEventList : public TEventItemList {
public:
    void Add(std::unique_ptr<TEventItem> item) { Append(std::move(item)); }
    // The first record request (eitCallRecord), taken out; nullptr when none.
    std::unique_ptr<TEventItem> TakeFirstRecord()
    {
        return TakeFirstWhere([](const TEventItem& held) { return held.Type == eitCallRecord; });
    }
};

}  // namespace server::recording
