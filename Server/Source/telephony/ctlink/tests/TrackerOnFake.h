// Test support: the call tracker on a routing environment whose driver is the
// recording fake. Line and media events are handed over as the driver's
// thread does and run by the routing thread's CT loop; the test then reads
// what they posted into the FIFO.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Server/Source/routing/TCTEventObjects.h"
#include "Server/Source/telephony/ctlink/TICDCTCallTracker.h"
#include "Server/Source/telephony/ctlink/tests/TLinkOnFake.h"

namespace server::testing {

// One posted event, as the test reads it.
struct TPosted {
    TTimerEventType Kind;
    int32_t Subtype;
    int32_t CallId;     // -1 without a call
    int32_t SecondId;   // -1 without a second call
    std::string Device;
    bool operator==(const TPosted&) const = default;
};

inline TTAPILineEvent Line(int32_t event, int32_t callId, const char* device, int32_t cause = -1)
{
    TTAPILineEvent e{};
    e.ProcessType = PEVT_NORMAL_STATE;
    e.Event = event;
    e.CallID = callId;
    std::strncpy(e.Device, device, sizeof e.Device - 1);
    e.Cause = cause;
    return e;
}

inline void SetText(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

struct TTrackerOnFake : TLinkOnFake {
    TTrackerOnFake()
    {
        tracker = std::make_unique<TICDCTCallTracker>(*f.Env);
        link->DeviceFailureEvent = [this](TDeviceQueueItem* d) { tracker->DeviceFailureEvent(d); };
    }
    ~TTrackerOnFake()
    {
        // The deletions still in the FIFO free their calls.
        f.Pass();
        tracker.reset();
    }

    TDeviceQueueItem* Dev(const std::string& number, TDeviceClass cls)
    {
        TDeviceQueueItem* d = f.Device(number);
        d->DeviceClass = cls;
        return d;
    }
    // Delivers the records as the driver's thread does and runs them.
    void Play(std::initializer_list<TTAPILineEvent> records)
    {
        for (const TTAPILineEvent& r : records) f.Env->CTDeviceEventNotify(r);
        f.Thread().PumpCTMessages();
    }
    void PlayMedia(const TTAPIMediaEvent& record)
    {
        f.Env->CTMediaEventNotify(record);
        f.Thread().PumpCTMessages();
    }
    // What the FIFO holds, in order; the events stay in the FIFO unless
    // `take`, in which case they are returned through `events`.
    std::vector<TPosted> Posted(std::vector<std::unique_ptr<TTimerEventQueueItem>>* events = nullptr)
    {
        std::vector<std::unique_ptr<TTimerEventQueueItem>> all;
        while (auto e = f.Env->OfflineEvents().Pop()) all.push_back(std::move(e));
        std::vector<TPosted> out;
        for (auto& e : all)
            out.push_back({e->EventType, static_cast<int32_t>(e->Data.Number), e->Call ? e->Call->CallID : -1,
                           e->EnquiryCall ? e->EnquiryCall->CallID : -1, e->Device ? e->Device->Number() : ""});
        if (events) {
            *events = std::move(all);
        } else {
            for (auto& e : all) f.Env->PostEvent(std::move(e));
        }
        return out;
    }
    // Lets the routing thread handle what is posted (deletions free calls).
    void Dispatch() { f.Pass(); }
    std::vector<TTimerEventType> Kinds()
    {
        std::vector<TTimerEventType> kinds;
        for (const TPosted& p : Posted()) kinds.push_back(p.Kind);
        return kinds;
    }

    std::unique_ptr<TICDCTCallTracker> tracker;
};

}  // namespace server::testing
