// TRecordItem<Self, Itf, V>: the behaviour that every data item wrapping
// one native record shares, written once. The item owns one record (a
// TNativeRecord<V> of the codecs' value type V) from InitializeObject to
// FinalizeObject; every property reads or writes one field of it:
//  - a text put keeps at most 255 characters, then at most the field's
//    width in bytes, cut on a character boundary (never refused); a long
//    text keeps the whole text;
//  - a boolean reads -1 for any non-zero stored value and is stored as 1;
//  - integers, enumerations (neither checked nor mapped) and dates are
//    kept as given;
//  - a property used while there is no record fails the call and changes
//    nothing.
// Copies: the class's record kind takes a record handle and copies every
// field its properties expose (texts cut to their widths); NativeDataItem
// takes another live item of the same class and copies its record the same
// way (an item whose record is gone is a missing source for that copy);
// Source 0, a handle of another class or of something freed, and every
// other kind answer FAILURE and change nothing.
//
// Self supplies, as static members: Props() (the property table, record
// order), kRecordType (the codec's record type), kRecordKind and
// kRecordHook (the record kind it copies from and that copy's name), and
// kLendsRecord (whether APIObject gives the record's handle).
#pragma once

#include "admin/framework/Coclasses.h"
#include "admin/framework/TDataItemBase.h"
#include "admin/framework/NativeRecords.h"
#include "admin/items/RecordFields.h"

#include <cctype>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace admin::items {

// Records an exception that a routine of an item caught, under the fixed
// module tag of the data items ("IZZARDE").
inline void RecordItemException(const TBaseObject& item, int32_t errorNumber, int32_t step,
                                const std::string& routine)
{
    GlobalLogObjectException(errorNumber, step, "IZZARDE", std::current_exception(), routine, item.ClassName());
}

template <class Self, class Itf, class V>
class TRecordItem : public TAutoObjectImpl<TDataItemBase, Itf> {
public:
    using Record = TNativeRecord<V>;
    using Traits = TRecordTraits<V>;

    HRESULT InitializeObject(ReturnCodes* RetVal) override
    {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            // A second initialisation frees the earlier record first.
            record_ = Record::New(Traits::Blank(Self::kRecordType));
            step = 110;
            const HRESULT hr = TDataItemBase::InitializeObject(&rc);
            if (com::Failed(hr)) throw com::EOleException(hr, "InitializeObject failed");
        } catch (...) {
            RecordTagged(kErrInitializeObject, step, Routine("InitializeObject"));
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
        return com::S_OK;
    }

    HRESULT FinalizeObject(ReturnCodes* RetVal) override
    {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            record_.Reset();
            step = 110;
            const HRESULT hr = TDataItemBase::FinalizeObject(&rc);
            if (com::Failed(hr)) throw com::EOleException(hr, "FinalizeObject failed");
        } catch (...) {
            RecordTagged(kErrFinalizeObject, step, Routine("FinalizeObject"));
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
        return com::S_OK;
    }

    HRESULT Get_APIObject(uint32_t* Value) override
    {
        if (Value) *Value = Self::kLendsRecord && record_ ? record_->Handle() : 0;
        return com::S_OK;
    }

    // The copy hooks: the class's record kind and NativeDataItem copy, any
    // other kind keeps the base's answer (or what the class adds).
#define IZ_RECORD_ITEM_HOOK(Hook, Kind)                                                        \
    ReturnCodes Hook(uint32_t Source) override                                                 \
    {                                                                                          \
        ReturnCodes rc = FAILURE;                                                              \
        if (DispatchCopy(DataSourceTypes::Kind, #Hook, Source, rc)) return rc;                \
        return TDataItemBase::Hook(Source);                                                    \
    }
    IZ_DATA_ITEM_COPY_HOOKS(IZ_RECORD_ITEM_HOOK)
#undef IZ_RECORD_ITEM_HOOK

    // The record, or null while there is none (for the class's own code
    // and for tests).
    V* RecordValue() const { return record_ ? &record_->Value : nullptr; }

protected:
    // A further kind that the class copies from: true when it handled it.
    virtual bool CopyFromOtherKind(DataSourceTypes /*kind*/, const char* /*routine*/, uint32_t /*Source*/,
                                   ReturnCodes& /*rc*/)
    {
        return false;
    }
    // The error number a copy routine records its exceptions under.
    virtual int32_t CopyErrorNumber(const std::string& /*routine*/) const { return kErrFirstOwn; }
    // What a copy answers for Source 0 (after its base's line): FAILURE.
    virtual ReturnCodes SourceMissing(const std::string& /*routine*/) { return FAILURE; }

    // The module tag of the item's exception records: "IZZARDE", or the
    // item's own module for a class whose routines record under it.
    virtual bool RecordsUnderItemModule() const { return false; }
    void RecordTagged(int32_t errorNumber, int32_t step, const std::string& routine) const
    {
        if (RecordsUnderItemModule())
            this->RecordException(errorNumber, step, routine);
        else
            RecordItemException(*this, errorNumber, step, routine);
    }

    std::string Routine(const char* operation) const { return std::string(this->ClassName()) + "." + operation; }

    static const TPropDesc& Prop(const char* name)
    {
        for (const TPropDesc& p : Self::Props())
            if (std::string_view(p.Property) == name) return p;
        throw std::logic_error(std::string("no property ") + name);
    }
    static int FieldOf(const TPropDesc& p)
    {
        const int i = Traits::Index(Self::kRecordType, p.Field);
        if (i < 0) throw std::logic_error(std::string("no record field ") + p.Field);
        return i;
    }
    V& Live() const
    {
        if (!record_) throw com::EOleException(com::E_FAIL, "The item has no record");
        return record_->Value;
    }

    // Property access by the table.
    template <class T>
    HRESULT GetProperty(const char* name, T* Value) const
    {
        return com::SafeCall(this->ClassName(), [&] {
            if (!Value) throw com::EOleException(com::E_POINTER, "No value");
            const TPropDesc& p = Prop(name);
            const V& r = Live();
            const int i = FieldOf(p);
            if constexpr (std::is_same_v<T, BSTR>) {
                *Value = Traits::GetText(r, i);
            } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
                *Value = com::ToVariantBool(Traits::GetBool(r, i));
            } else if constexpr (std::is_same_v<T, common::TDateTime>) {
                *Value = common::TDateTime(Traits::GetDate(r, i));
            } else {
                *Value = static_cast<T>(Traits::GetInt(r, i));
            }
        });
    }
    template <class T>
    HRESULT SetProperty(const char* name, const T& Value)
    {
        return com::SafeCall(this->ClassName(), [&] {
            const TPropDesc& p = Prop(name);
            V& r = Live();
            const int i = FieldOf(p);
            if constexpr (std::is_same_v<T, BSTR>) {
                Traits::SetText(r, i, PutText(Value, p.Kind == TPropKind::LongText ? 0 : p.Width));
            } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
                Traits::SetBool(r, i, Value != 0);
            } else if constexpr (std::is_same_v<T, common::TDateTime>) {
                Traits::SetDate(r, i, Value.Value);
            } else {
                Traits::SetInt(r, i, static_cast<int32_t>(Value));
            }
        });
    }

    // The value of a property as text: texts as they are, integers in
    // decimal, booleans as -1 or 0, dates as their day number.
    std::string PropertyText(const TPropDesc& p) const
    {
        const V& r = Live();
        const int i = FieldOf(p);
        switch (p.Kind) {
        case TPropKind::Text:
        case TPropKind::LongText: return Traits::GetText(r, i);
        case TPropKind::Bool: return Traits::GetBool(r, i) ? "-1" : "0";
        case TPropKind::Date: return std::to_string(Traits::GetDate(r, i));
        default: return std::to_string(Traits::GetInt(r, i));
        }
    }

    // GetItemPropStrVal over the property table, for the classes that give
    // their properties by name: the first property whose name matches
    // without regard to case gives its text and SUCCESS; no match gives
    // FAILURE and an empty value, without a log line. An exception is
    // recorded under `errorNumber`, and under the item's own module when
    // `underItemModule` says so or the class records all its routines there.
    HRESULT PropStrValByTable(const BSTR& PropName, BSTR* PropValue, ReturnCodes* RetVal,
                              int32_t errorNumber = kErrFinalizeObject, bool underItemModule = false)
    {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        if (PropValue) PropValue->clear();
        try {
            rc = SUCCESS;
            step = 110;
            const TPropDesc* found = nullptr;
            for (const TPropDesc& p : Self::Props())
                if (!found && SameName(p.Property, PropName)) found = &p;
            if (found) {
                if (PropValue) *PropValue = PropertyText(*found);
            } else {
                step = 120;
                rc = FAILURE;
            }
        } catch (...) {
            if (underItemModule)
                this->RecordException(errorNumber, step, Routine("GetItemPropStrVal"));
            else
                RecordTagged(errorNumber, step, Routine("GetItemPropStrVal"));
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
        return com::S_OK;
    }

    static bool SameName(const std::string& a, const std::string& b)
    {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }

    // Copies every field of the table from `src` into the item's record.
    void CopyFields(const V& src)
    {
        V& dst = Live();
        const V from = src;  // the source may be the item's own record
        for (const TPropDesc& p : Self::Props()) {
            const int i = FieldOf(p);
            switch (p.Kind) {
            case TPropKind::Text:
            case TPropKind::LongText:
                Traits::SetText(dst, i, FitText(Traits::GetText(from, i), p.Kind == TPropKind::LongText ? 0 : p.Width));
                break;
            case TPropKind::Bool: Traits::SetBool(dst, i, Traits::GetBool(from, i)); break;
            case TPropKind::Date: Traits::SetDate(dst, i, Traits::GetDate(from, i)); break;
            default: Traits::SetInt(dst, i, Traits::GetInt(from, i));
            }
        }
    }

    typename Record::Ref record_;

private:
    // The record-kind copy: Source names a live record of the class's type.
    ReturnCodes CopyRecord(const std::string& routine, uint32_t Source)
    {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            if (Source == 0) return SourceMissing(routine);
            step = 110;
            auto source = Record::Resolve(Source);
            if (!source || Traits::TypeOf(source->Value) != Self::kRecordType) return FAILURE;
            step = 120;
            CopyFields(source->Value);
            rc = SUCCESS;
        } catch (...) {
            RecordTagged(CopyErrorNumber(routine), step, routine);
            rc = EXCEPTION_ERROR;
        }
        return rc;
    }

    // NativeDataItem: Source names another live item of the same class,
    // whose record goes through the record-kind copy; an item whose record
    // is gone gives that copy no source, which it answers as such.
    ReturnCodes CopyNative(const std::string& routine, uint32_t Source)
    {
        ReturnCodes rc = FAILURE;
        int32_t step = 101;
        try {
            if (Source == 0) return SourceMissing(routine);
            step = 110;
            auto other = com::THandleTable::Instance().Resolve<Self>(Source);
            if (!other) return FAILURE;
            step = 120;
            rc = CopyRecord(Routine(Self::kRecordHook), other->record_ ? other->record_->Handle() : 0);
        } catch (...) {
            RecordTagged(CopyErrorNumber(routine), step, routine);
            rc = EXCEPTION_ERROR;
        }
        return rc;
    }

    bool DispatchCopy(DataSourceTypes kind, const char* hook, uint32_t Source, ReturnCodes& rc)
    {
        if (kind == DataSourceTypes::NativeDataItem) {
            rc = CopyNative(Routine(hook), Source);
            return true;
        }
        if (kind == Self::kRecordKind) {
            rc = CopyRecord(Routine(hook), Source);
            return true;
        }
        return CopyFromOtherKind(kind, Routine(hook).c_str(), Source, rc);
    }
};

// The new object of a coclass row.
template <class T>
TBaseAutoObject* NewObject()
{
    return new T();
}

// The members of an item interface's table, implemented over the property
// table: IZ_RECORD_ITEM_MEMBERS(IZ_TABLE_IFoo) inside the class.
#define IZ_ITEM_MEMBER(kind, Name, id, T, ...) IZ_ITEM_MEMBER_##kind(Name, T)
#define IZ_ITEM_MEMBER_RW(Name, T)                                                                       \
    HRESULT Get_##Name(T* Value) override { return this->GetProperty(#Name, Value); }                   \
    HRESULT Set_##Name(typename ::admin::com::glue::InParam<T>::type Value) override                     \
    {                                                                                                    \
        return this->SetProperty(#Name, Value);                                                          \
    }
#define IZ_ITEM_MEMBER_GET(Name, T) \
    HRESULT Get_##Name(T* Value) override { return this->GetProperty(#Name, Value); }
#define IZ_RECORD_ITEM_MEMBERS(TABLE) TABLE(IZ_ITEM_MEMBER)

}  // namespace admin::items
