/*
 * Stores an interface's late-bound members and routes calls to them. IdOfName turns a name into an
 * identifier, Find turns that into a member, and Invoke picks the member's invoker and translates
 * its failure.
 */
#include "admin/framework/com/Dispatch.h"

#include <cctype>

namespace admin::com {

namespace {
std::string Fold(const std::string& s)
{
    std::string r = s;
    for (char& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}
}  // namespace

const DispTable& DispTableOf<IDispatch>::Get()
{
    static const DispTable empty;
    return empty;
}

void DispTable::Add(DispMember m)
{
    byName_[Fold(m.Name)] = m.DispId;
    // The size before push_back is the new member's index. If an identifier repeats, Find gives
    // the later member, though both stay in members_.
    byId_[m.DispId] = members_.size();
    members_.push_back(std::move(m));
}

void DispTable::Append(const DispTable& parent)
{
    for (const DispMember& m : parent.members_) Add(m);
}

const DispMember* DispTable::Find(DISPID id) const
{
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &members_[it->second];
}

bool DispTable::IdOfName(const std::string& name, DISPID& id) const
{
    auto it = byName_.find(Fold(name));
    if (it == byName_.end()) return false;
    id = it->second;
    return true;
}

HRESULT DispTable::Invoke(IDispatch* itf, DISPID id, uint16_t flags, Variant* args, uint32_t argCount,
                          Variant* result, ExcepInfo* info, uint32_t* argErr) const
{
    const DispMember* m = Find(id);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    DispInvoker call = nullptr;
    // A put is tried first. DISPATCH_METHOD also reaches a getter, so flags 1 on a property
    // without a Method reads its value.
    if ((flags & DISPATCH_PROPERTYPUT) && m->Setter) {
        call = m->Setter;
    } else if ((flags & DISPATCH_METHOD) && m->Method) {
        call = m->Method;
    } else if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) && m->Getter) {
        call = m->Getter;
    }
    if (!call) return DISP_E_MEMBERNOTFOUND;
    if (argCount > 0 && !args) return E_POINTER;
    // Without this, a member that fails without setting error information would report text left
    // by an earlier call.
    ClearErrorInfo();
    const HRESULT hr = call(itf, args, argCount, result, argErr);
    // Argument errors keep their own code so the caller can use argErr; success codes such as
    // S_FALSE also pass unchanged.
    if (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_TYPEMISMATCH || Succeeded(hr)) return hr;
    if (info) {
        info->scode = hr;
        info->Source = GetErrorSource();
        info->Description = GetErrorDescription();
    }
    return DISP_E_EXCEPTION;
}

}  // namespace admin::com
