/*
 * Releases, copies and moves a Variant's contents so that each held interface reference is counted
 * once. CopyFrom and MoveFrom overwrite without releasing, so the target must be empty beforehand.
 */
#include "admin/framework/com/Variant.h"

namespace admin::com {

void Variant::Clear()
{
    if (IUnknown* p = unk_) {
        unk_ = nullptr;
        p->Release();
    }
    bstr_.clear();
    vt_ = VT_EMPTY;
    date_ = 0.0;
}

void Variant::CopyFrom(const Variant& o)
{
    vt_ = o.vt_;
    date_ = o.date_;  // the widest member copies each of them
    bstr_ = o.bstr_;
    unk_ = o.unk_;
    if (unk_) unk_->AddRef();
}

void Variant::MoveFrom(Variant& o)
{
    vt_ = o.vt_;
    date_ = o.date_;
    bstr_ = std::move(o.bstr_);
    unk_ = o.unk_;
    o.unk_ = nullptr;
    o.vt_ = VT_EMPTY;
    o.bstr_.clear();
}

}  // namespace admin::com
