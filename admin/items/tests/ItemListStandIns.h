// Stand-ins for the configuration path's response classes that composite
// items hold as their lists: each registered under the coclass name the
// composite asks for, making items of one item coclass and taking records
// of one kind. The test binary has no configuration path of its own.
#pragma once

#include "admin/framework/Coclasses.h"
#include "admin/framework/TInfoObjectBase.h"

namespace admin::tests {

template <class ItemCreator, DataSourceTypes Kind>
class TStandInList : public TResponseBase {
public:
    HRESULT CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal) override
    {
        return com::SafeCall(ClassName(), [&] {
            *Item = ItemCreator::Create().Detach();
            *RetVal = SUCCESS;
        });
    }
    HRESULT VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal) override
    {
        *RetVal = SourceType == Kind ? SUCCESS : FAILURE;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TStandInList"; }
};

template <class T>
TBaseAutoObject* NewStandIn()
{
    return new T();
}

// A coclass row for a stand-in list.
template <class T>
TCoclassInfo StandInRow(const char* name, const com::CLSID& clsid)
{
    return {name, clsid, "", {IResponse::IID_, IInfoObject::IID_, IBaseAutoObject::IID_},
            &NewStandIn<T>};
}

inline int32_t CountOf(IInfoObject* list)
{
    auto c = com::ComPtr<IInfoObject>(list).As<ICollection>();
    int32_t n = -1;
    if (c) c->Get_Count(&n);
    return n;
}

}  // namespace admin::tests
