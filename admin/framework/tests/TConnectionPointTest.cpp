/*
 * Checks that TSingleSinkConnectionPoint holds one advised sink at a time. TEventSource embeds the
 * point and hands it out through FindConnectionPoint, while a callback writes the current sink to
 * kept, so the test sees what the owner is told. The test steps run in a fixed order, since each
 * one relies on the connection state left by the one before.
 */
#include "admin/framework/com/ConnectionPoint.h"
#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;

// An object that offers the system initializer's events interface.
class TEventSource : public TBaseAutoObject, public com::IConnectionPointContainer {
public:
    // Both bases bring the IUnknown methods, so these overrides send either path to the one
    // implementation in TBaseAutoObject.
    HRESULT QueryInterface(const com::IID& iid, void** o) override { return TBaseAutoObject::QueryInterface(iid, o); }
    uint32_t AddRef() override { return TBaseAutoObject::AddRef(); }
    uint32_t Release() override { return TBaseAutoObject::Release(); }
    HRESULT EnumConnectionPoints(std::vector<ComPtr<com::IConnectionPoint>>* points) override
    {
        points->assign(1, ComPtr<com::IConnectionPoint>(&point));
        return com::S_OK;
    }
    HRESULT FindConnectionPoint(const com::IID& iid, com::IConnectionPoint** out) override
    {
        *out = nullptr;
        // The out pointer is already null here, so a refused interface leaves the caller nothing
        // to release.
        if (!(iid == ISystemInitializerEvents::IID_)) return com::CONNECT_E_NOCONNECTION;
        return point.QueryInterface(com::IConnectionPoint::IID_, reinterpret_cast<void**>(out));
    }
    const char* ClassName() const override { return "TEventSource"; }

    IUnknown* kept = nullptr;  // what the owner was told, not counted
    // The callback captures this, so it may run only while the source lives; kept is declared
    // first and is thus set before the point is built.
    com::TSingleSinkConnectionPoint point{this, ISystemInitializerEvents::IID_, [this](IUnknown* s) { kept = s; }};

protected:
    void* GetInterface(const com::IID& iid) override
    {
        // The cast picks the container base, whose address can differ from that of the object
        // itself.
        if (iid == com::IConnectionPointContainer::IID_) return static_cast<com::IConnectionPointContainer*>(this);
        return TBaseAutoObject::GetInterface(iid);
    }
};

class TSink : public TAutoObjectImpl<TBaseAutoObject, ISystemInitializerEvents> {
public:
    const char* ClassName() const override { return "TSink"; }
};

TEST(TSingleSinkConnectionPoint, KeepsOneSinkAtATime)
{
    auto source = NewAuto<TEventSource>();
    auto sink = NewAuto<TSink>();
    auto other = NewAuto<TSink>();
    auto notASink = NewAuto<TAutoProbe>();

    ComPtr<com::IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(ISystemInitializerEvents::IID_, point.Put()), com::S_OK);
    com::IConnectionPoint* none = nullptr;
    EXPECT_EQ(source->FindConnectionPoint(IBaseAutoObject::IID_, &none), com::CONNECT_E_NOCONNECTION);
    com::IID iid;
    point->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, ISystemInitializerEvents::IID_);

    uint32_t cookie = 0, second = 0;
    EXPECT_EQ(point->Advise(static_cast<IBaseAutoObject*>(notASink.Get()), &cookie), com::CONNECT_E_CANNOTCONNECT);
    ASSERT_EQ(point->Advise(static_cast<IBaseAutoObject*>(sink.Get()), &cookie), com::S_OK);
    EXPECT_NE(cookie, 0u);
    // The sink has more than one IUnknown base. The owner is given the one under
    // ISystemInitializerEvents, not the IBaseAutoObject pointer passed to Advise, so the expected
    // address must take the same path.
    EXPECT_EQ(source->kept, static_cast<IUnknown*>(static_cast<ISystemInitializerEvents*>(sink.Get())));
    EXPECT_EQ(point->Advise(static_cast<IBaseAutoObject*>(other.Get()), &second), com::CONNECT_E_ADVISELIMIT);
    // A cookie that was not given out ends nothing: the right cookie still works on the next line.
    EXPECT_EQ(point->Unadvise(cookie + 1), com::CONNECT_E_NOCONNECTION);
    ASSERT_EQ(point->Unadvise(cookie), com::S_OK);
    EXPECT_EQ(source->kept, nullptr);
    // Only the local pointer still counts, so Unadvise gave back every reference that the point
    // took.
    EXPECT_EQ(sink->ReferenceCount(), 1);
    ASSERT_EQ(point->Advise(static_cast<IBaseAutoObject*>(other.Get()), &second), com::S_OK);
    // The place is free again but the cookie is new, so an old cookie cannot end a later
    // connection.
    EXPECT_NE(second, cookie);
    ASSERT_EQ(point->Unadvise(second), com::S_OK);
}

}  // namespace
}  // namespace admin::tests
