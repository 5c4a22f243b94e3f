/*
 * Creates the list parts of composite items by coclass name and forwards a composite's copy to one
 * of its parts. CreateList raises on failure, which suits its use inside InitializeComposite,
 * whereas CopyIntoPart catches everything and answers with a return code.
 */
#include "admin/items/ItemLists.h"

namespace admin::items {

com::ComPtr<IInfoObject> CreateList(const char* name)
{
    const TCoclassInfo* row = FindCoclass(std::string(name));
    if (!row || !row->New) throw com::EOleException(com::REGDB_E_CLASSNOTREG, std::string("Class not registered: ") + name);
    com::ComPtr<IUnknown> unk;
    // Asks for IUnknown first, so a creation failure and a missing IInfoObject are raised as
    // different exceptions.
    const HRESULT hr = CoCreateInstance(row->Clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                        IUnknown::IID_, reinterpret_cast<void**>(unk.Put()));
    if (com::Failed(hr)) throw com::EOleException(hr, ComErrorText(hr));
    auto list = unk.As<IInfoObject>();
    if (!list) throw com::EIntfCastError("Interface not supported");
    return list;
}

ReturnCodes CopyIntoPart(const TBaseObject& owner, IUnknown* part, uint32_t Source, DataSourceTypes kind,
                         const char* routine)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        if (Source == 0) return rc;
        step = 110;
        // Parts arrive under different interfaces, so the common copy interface is queried here.
        auto item = com::ComPtr<IUnknown>(part).As<IDataItem>();
        if (!item) throw com::EIntfCastError("Interface not supported");
        step = 120;
        const HRESULT hr = item->CopyFrom(Source, kind, &rc);
        if (com::Failed(hr)) throw com::EOleException(hr, "CopyFrom failed");
    } catch (...) {
        GlobalLogObjectException(kErrFirstOwn, step, "IZZARDE", std::current_exception(), routine, owner.ClassName());
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

}  // namespace admin::items
