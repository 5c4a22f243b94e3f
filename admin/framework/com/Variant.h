// Variant: the value of one argument or result of a late-bound call. Kinds:
// empty, text (BSTR, UTF-8), 32-bit signed (I4; the enumerations travel as
// I4), 32-bit unsigned (UI4), automation boolean (-1/0), date-time and
// interface (counted).
#pragma once

#include "admin/framework/com/ComTypes.h"
#include "common/platform/TDateTime.h"

#include <string>

namespace admin::com {

enum VARTYPE : uint16_t {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI4 = 19,
};

class Variant {
public:
    Variant() = default;
    Variant(int32_t v) : vt_(VT_I4), i4_(v) {}
    Variant(uint32_t v) : vt_(VT_UI4), ui4_(v) {}
    Variant(std::string v) : vt_(VT_BSTR), bstr_(std::move(v)) {}
    Variant(const char* v) : vt_(VT_BSTR), bstr_(v) {}
    Variant(common::TDateTime v) : vt_(VT_DATE), date_(v.Value) {}
    // Takes a new reference to the object (none for a null pointer).
    Variant(IUnknown* v) : vt_(VT_UNKNOWN), unk_(v)
    {
        if (unk_) unk_->AddRef();
    }
    static Variant Bool(bool v)
    {
        Variant r;
        r.vt_ = VT_BOOL;
        r.bool_ = ToVariantBool(v);
        return r;
    }
    static Variant FromVariantBool(VARIANT_BOOL v)
    {
        Variant r;
        r.vt_ = VT_BOOL;
        r.bool_ = v;
        return r;
    }
    // Adopts a reference the caller already counted.
    static Variant AttachUnknown(IUnknown* v)
    {
        Variant r;
        r.vt_ = VT_UNKNOWN;
        r.unk_ = v;
        return r;
    }

    Variant(const Variant& o) { CopyFrom(o); }
    Variant(Variant&& o) noexcept { MoveFrom(o); }
    Variant& operator=(const Variant& o)
    {
        if (this != &o) {
            Clear();
            CopyFrom(o);
        }
        return *this;
    }
    Variant& operator=(Variant&& o) noexcept
    {
        if (this != &o) {
            Clear();
            MoveFrom(o);
        }
        return *this;
    }
    ~Variant() { Clear(); }

    void Clear();
    VARTYPE Type() const { return vt_; }
    bool IsEmpty() const { return vt_ == VT_EMPTY; }
    int32_t I4() const { return i4_; }
    uint32_t UI4() const { return ui4_; }
    VARIANT_BOOL BoolVal() const { return bool_; }
    const std::string& Bstr() const { return bstr_; }
    common::TDateTime Date() const { return common::TDateTime(date_); }
    IUnknown* Unknown() const { return unk_; }

private:
    void CopyFrom(const Variant& o);
    void MoveFrom(Variant& o);

    VARTYPE vt_ = VT_EMPTY;
    union {
        int32_t i4_ = 0;
        uint32_t ui4_;
        VARIANT_BOOL bool_;
        double date_;
    };
    std::string bstr_;
    IUnknown* unk_ = nullptr;
};

}  // namespace admin::com
