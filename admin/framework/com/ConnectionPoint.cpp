/*
 * Implements a connection point that holds one client sink. Advise converts the sink to the events
 * interface, stores it and hands back a cookie; Unadvise needs that cookie to drop it, and Sink
 * returns a counted copy. The mutex covers the sink and its cookies, while the change callback
 * runs after it is released.
 */
#include "admin/framework/com/ConnectionPoint.h"

namespace admin::com {

TSingleSinkConnectionPoint::TSingleSinkConnectionPoint(IConnectionPointContainer* owner, const IID& eventsIid,
                                                       std::function<void(IUnknown*)> onSinkChanged)
    : owner_(owner), eventsIid_(eventsIid), onSinkChanged_(std::move(onSinkChanged))
{
}

HRESULT TSingleSinkConnectionPoint::QueryInterface(const IID& iid, void** object)
{
    if (!object) return E_POINTER;
    if (iid == IUnknown::IID_ || iid == IConnectionPoint::IID_) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT TSingleSinkConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid) return E_POINTER;
    *iid = eventsIid_;
    return S_OK;
}

HRESULT TSingleSinkConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container) return E_POINTER;
    *container = owner_;
    owner_->AddRef();
    return S_OK;
}

HRESULT TSingleSinkConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie)
{
    return SafeCall("TSingleSinkConnectionPoint.Advise", [&] {
        if (!sink || !cookie) throw EOleException(E_POINTER, "no sink");
        *cookie = 0;
        ComPtr<IUnknown> events;
        if (Failed(sink->QueryInterface(eventsIid_, reinterpret_cast<void**>(events.Put()))))
            throw EOleException(CONNECT_E_CANNOTCONNECT, "The sink does not answer the events interface");
        {
            std::scoped_lock lock(mutex_);
            if (sink_) throw EOleException(CONNECT_E_ADVISELIMIT, "The connection point has its sink");
            sink_ = events;
            // Zero means no connection, so numbering starts at 1. After Advise (1), Unadvise and
            // Advise again (2), the stale cookie 1 is refused.
            cookie_ = nextCookie_++;
            *cookie = cookie_;
        }
        // Outside the lock, so the callback may call Sink() without deadlocking on the
        // non-recursive mutex; `events` keeps the sink alive meanwhile.
        if (onSinkChanged_) onSinkChanged_(events.Get());
    });
}

HRESULT TSingleSinkConnectionPoint::Unadvise(uint32_t cookie)
{
    return SafeCall("TSingleSinkConnectionPoint.Unadvise", [&] {
        // Declared outside the locked block so that this reference is released, which may run the
        // sink's own cleanup, after the unlock and the callback.
        ComPtr<IUnknown> gone;
        {
            std::scoped_lock lock(mutex_);
            if (!sink_ || cookie != cookie_) throw EOleException(CONNECT_E_NOCONNECTION, "No such connection");
            gone = std::move(sink_);
            cookie_ = 0;
        }
        if (onSinkChanged_) onSinkChanged_(nullptr);
    });
}

ComPtr<IUnknown> TSingleSinkConnectionPoint::Sink() const
{
    std::scoped_lock lock(mutex_);
    return sink_;
}

}  // namespace admin::com
