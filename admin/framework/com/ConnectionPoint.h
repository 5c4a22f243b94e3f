// Connection points: how an object offers an outgoing (event) interface and
// how a client hands it a sink. TSingleSinkConnectionPoint keeps at most one
// sink at a time (a second Advise is refused until Unadvise) and tells its
// owner when the sink changes; it sends nothing itself. It lives inside its
// owner (the container), whose references it counts as its own.
// Thread-safe: one mutex guards the sink.
#pragma once

#include "admin/framework/com/Dispatch.h"

#include <functional>
#include <mutex>
#include <vector>

namespace admin::com {

constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);

struct IConnectionPoint;

struct IConnectionPointContainer : IUnknown {
    static constexpr IID IID_ = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
    // Every connection point of the object (counted references).
    virtual HRESULT EnumConnectionPoints(std::vector<ComPtr<IConnectionPoint>>* points) = 0;
    // CONNECT_E_NOCONNECTION for an interface the object does not send.
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

struct IConnectionPoint : IUnknown {
    static constexpr IID IID_ = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

class TSingleSinkConnectionPoint final : public IConnectionPoint {
public:
    // `owner` is the container (not counted: the point lives inside it);
    // `onSinkChanged` gets the new sink (as the events interface) or null.
    TSingleSinkConnectionPoint(IConnectionPointContainer* owner, const IID& eventsIid,
                               std::function<void(IUnknown* sink)> onSinkChanged = {});

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return owner_->AddRef(); }
    uint32_t Release() override { return owner_->Release(); }

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;

    // The current sink as the events interface (counted), or empty.
    ComPtr<IUnknown> Sink() const;

private:
    IConnectionPointContainer* owner_;
    IID eventsIid_;
    std::function<void(IUnknown*)> onSinkChanged_;
    mutable std::mutex mutex_;
    ComPtr<IUnknown> sink_;
    uint32_t cookie_ = 0;
    uint32_t nextCookie_ = 1;
};

}  // namespace admin::com

namespace admin::com {
template <>
struct IsInterface<IConnectionPoint> : std::true_type {};
template <>
struct IsInterface<IConnectionPointContainer> : std::true_type {};
}  // namespace admin::com
