#include "admin/items/ItemLists.h"

namespace admin::items {

com::ComPtr<IInfoObject> CreateList(const char* name)
{
    const TCoclassInfo* row = FindCoclass(std::string(name));
    if (!row || !row->New) throw com::EOleException(com::REGDB_E_CLASSNOTREG, std::string("Class not registered: ") + name);
    com::ComPtr<IUnknown> unk;
    const HRESULT hr = CoCreateInstance(row->Clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                        IUnknown::IID_, reinterpret_cast<void**>(unk.Put()));
    if (com::Failed(hr)) throw com::EOleException(hr, ComErrorText(hr));
    auto list = unk.As<IInfoObject>();
    if (!list) throw com::EIntfCastError("Interface not supported");
    return list;
}

}  // namespace admin::items
