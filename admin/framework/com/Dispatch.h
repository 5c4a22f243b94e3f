// Declarative interfaces: one table per interface lists its members in
// virtual-table order with dispatch identifier, access and argument types.
// The same table expands into the C++ declaration (IZ_INTERFACE, in a
// header) and into the late-binding glue (IZ_DISPATCH_GLUE, in one source
// file), so a late-bound call runs exactly the code of the vtable call.
//
// A table is a macro taking X and listing X(kind, Name, dispid, Type, Args...):
//   METHOD   HRESULT Name(Args..., Type* RetVal)
//   METHOD0  HRESULT Name(Args...)                  (no return value)
//   GET      HRESULT Get_Name(Args..., Type* Value)  (Args: an indexed get)
//   RW       GET plus HRESULT Set_Name(Type Value)   (one dispid for both)
//   PUT      HRESULT Set_Name(Type Value)
// An argument T* (T not an interface) is an out argument; IFoo* is an
// interface passed in, IFoo** one passed out.
#pragma once

#include "admin/framework/com/ComPtr.h"
#include "admin/framework/com/Variant.h"

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace admin::com {

// Marks the interface types without needing them complete.
template <class T>
struct IsInterface : std::false_type {};
template <>
struct IsInterface<IUnknown> : std::true_type {};
template <>
struct IsInterface<IDispatch> : std::true_type {};

using DispInvoker = HRESULT (*)(IDispatch* itf, Variant* args, uint32_t argCount, Variant* result, uint32_t* argErr);

struct DispMember {
    DISPID DispId = 0;
    std::string Name;
    DispInvoker Method = nullptr;
    DispInvoker Getter = nullptr;
    DispInvoker Setter = nullptr;
};

// The late-binding table of one interface (its parents' members first).
class DispTable {
public:
    void Add(DispMember m);
    void Append(const DispTable& parent);
    const DispMember* Find(DISPID id) const;
    // Case-blind; false for an unknown name.
    bool IdOfName(const std::string& name, DISPID& id) const;
    const std::vector<DispMember>& Members() const { return members_; }

    // Runs a late-bound call on `itf`, an interface whose table this is.
    HRESULT Invoke(IDispatch* itf, DISPID id, uint16_t flags, Variant* args, uint32_t argCount, Variant* result,
                   ExcepInfo* info, uint32_t* argErr) const;

private:
    std::vector<DispMember> members_;
    std::unordered_map<DISPID, size_t> byId_;
    std::unordered_map<std::string, DISPID> byName_;  // folded to lower case
};

// Specialised for each interface by IZ_INTERFACE; defined by IZ_DISPATCH_GLUE.
template <class Itf>
struct DispTableOf;
template <>
struct DispTableOf<IDispatch> {
    static const DispTable& Get();  // empty: IDispatch's own members are not late-bound
};

namespace glue {

template <class T>
HRESULT FromVariant(const Variant& v, T& out)
{
    if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
        if (v.Type() != VT_BOOL) return DISP_E_TYPEMISMATCH;
        out = v.BoolVal();
    } else if constexpr (std::is_same_v<T, int32_t> || std::is_enum_v<T>) {
        if (v.Type() == VT_I4) {
            out = static_cast<T>(v.I4());
        } else if (v.Type() == VT_UI4 && v.UI4() <= 0x7FFFFFFFu) {
            out = static_cast<T>(static_cast<int32_t>(v.UI4()));
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        if (v.Type() == VT_UI4) {
            out = v.UI4();
        } else if (v.Type() == VT_I4 && v.I4() >= 0) {
            out = static_cast<uint32_t>(v.I4());
        } else {
            return DISP_E_TYPEMISMATCH;
        }
    } else if constexpr (std::is_same_v<T, BSTR>) {
        if (v.Type() != VT_BSTR) return DISP_E_TYPEMISMATCH;
        out = v.Bstr();
    } else if constexpr (std::is_same_v<T, common::TDateTime>) {
        if (v.Type() != VT_DATE) return DISP_E_TYPEMISMATCH;
        out = v.Date();
    } else {
        static_assert(sizeof(T) == 0, "no variant kind for this type");
    }
    return S_OK;
}

template <class T>
Variant ToVariant(const T& v)
{
    if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
        return Variant::FromVariantBool(v);
    } else if constexpr (std::is_enum_v<T>) {
        return Variant(static_cast<int32_t>(v));
    } else {
        return Variant(v);
    }
}

// One argument's storage while the call runs.
template <class P, class = void>
struct Slot;

// Values passed in.
template <class P>
struct Slot<P, std::enable_if_t<!std::is_pointer_v<std::remove_cvref_t<P>>>> {
    std::remove_cvref_t<P> v{};
    HRESULT Load(Variant& a) { return FromVariant(a, v); }
    const std::remove_cvref_t<P>& Get() { return v; }
    void Store(Variant&) {}
};

// Pointers: an interface in, an interface out, or a value out (in-out: the
// slot's value, when it has one, goes in first).
template <class P>
struct Slot<P, std::enable_if_t<std::is_pointer_v<P>>> {
    using T = std::remove_pointer_t<P>;
    static constexpr bool kItfIn = IsInterface<T>::value;
    static constexpr bool kItfOut = std::is_pointer_v<T> && IsInterface<std::remove_pointer_t<T>>::value;

    std::conditional_t<kItfIn, ComPtr<T>, std::conditional_t<kItfOut, T, std::remove_cv_t<T>>> v{};

    HRESULT Load(Variant& a)
    {
        if constexpr (kItfIn) {
            if (a.Type() == VT_EMPTY || ((a.Type() == VT_UNKNOWN || a.Type() == VT_DISPATCH) && !a.Unknown()))
                return S_OK;
            if (a.Type() != VT_UNKNOWN && a.Type() != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
            if constexpr (std::is_same_v<T, IUnknown>) {
                v = ComPtr<IUnknown>(a.Unknown());
            } else {
                if (Failed(a.Unknown()->QueryInterface(T::IID_, reinterpret_cast<void**>(v.Put()))))
                    return DISP_E_TYPEMISMATCH;
            }
            return S_OK;
        } else if constexpr (kItfOut) {
            return S_OK;
        } else {
            if (a.IsEmpty()) return S_OK;
            return FromVariant(a, v);
        }
    }
    P Get()
    {
        if constexpr (kItfIn) {
            return v.Get();
        } else {
            return &v;
        }
    }
    void Store(Variant& a)
    {
        if constexpr (kItfIn) {
        } else if constexpr (kItfOut) {
            a = Variant::AttachUnknown(std::exchange(v, nullptr));
        } else {
            a = ToVariant(v);
        }
    }
    ~Slot()
    {
        if constexpr (kItfOut) {
            if (v) v->Release();
        }
    }
};

template <class F>
struct MemberTraits;
template <class C, class... A>
struct MemberTraits<HRESULT (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
    static constexpr size_t Count = sizeof...(A);
};

// Calls Fn with `count` arguments from the Variants and, when `withResult`,
// one more that receives the return value.
template <auto Fn, bool withResult>
HRESULT Call(IDispatch* itf, Variant* args, uint32_t argCount, Variant* result, uint32_t* argErr)
{
    using Tr = MemberTraits<decltype(Fn)>;
    constexpr size_t n = Tr::Count - (withResult ? 1 : 0);
    if (argCount != n) return DISP_E_BADPARAMCOUNT;
    return [&]<size_t... I>(std::index_sequence<I...>) -> HRESULT {
        std::tuple<Slot<std::tuple_element_t<I, typename Tr::Args>>...> slots;
        HRESULT hr = S_OK;
        uint32_t bad = 0;
        [[maybe_unused]] auto load = [&](auto& slot, uint32_t i) {
            if (Failed(hr)) return;
            hr = slot.Load(args[i]);
            if (Failed(hr)) bad = i;
        };
        (load(std::get<I>(slots), uint32_t(I)), ...);
        if (Failed(hr)) {
            if (argErr) *argErr = bad;
            return hr;
        }
        auto* self = static_cast<typename Tr::Class*>(itf);
        if constexpr (withResult) {
            using R = std::remove_pointer_t<std::tuple_element_t<n, typename Tr::Args>>;
            Slot<R*> ret;
            hr = (self->*Fn)(std::get<I>(slots).Get()..., ret.Get());
            if (Succeeded(hr)) {
                (std::get<I>(slots).Store(args[I]), ...);
                if (result) ret.Store(*result);
            }
        } else {
            hr = (self->*Fn)(std::get<I>(slots).Get()...);
            if (Succeeded(hr)) (std::get<I>(slots).Store(args[I]), ...);
        }
        return hr;
    }(std::make_index_sequence<n>{});
}

template <class T>
struct InParam {
    using type = T;
};
template <>
struct InParam<BSTR> {
    using type = const BSTR&;
};

}  // namespace glue
}  // namespace admin::com

// ---- declaration side
#define IZ_FORWARD(Name)                                             \
    struct Name;                                                     \
    }                                                                \
    namespace admin::com {                                           \
    template <>                                                      \
    struct IsInterface<::admin::Name> : std::true_type {};           \
    }                                                                \
    namespace admin {

#define IZ_DECL(kind, Name, id, T, ...) IZ_DECL_##kind(Name, T __VA_OPT__(, ) __VA_ARGS__)
#define IZ_DECL_METHOD(Name, T, ...) virtual ::admin::com::HRESULT Name(__VA_ARGS__ __VA_OPT__(, ) T* RetVal) = 0;
#define IZ_DECL_METHOD0(Name, T, ...) virtual ::admin::com::HRESULT Name(__VA_ARGS__) = 0;
#define IZ_DECL_GET(Name, T, ...) virtual ::admin::com::HRESULT Get_##Name(__VA_ARGS__ __VA_OPT__(, ) T* Value) = 0;
#define IZ_DECL_PUT(Name, T, ...) \
    virtual ::admin::com::HRESULT Set_##Name(typename ::admin::com::glue::InParam<T>::type Value) = 0;
#define IZ_DECL_RW(Name, T, ...) IZ_DECL_GET(Name, T, __VA_ARGS__) IZ_DECL_PUT(Name, T)

// Declares interface Name derived from Parent (in namespace admin).
#define IZ_INTERFACE(Name, Parent, Guid, TABLE)                      \
    struct Name : Parent {                                           \
        static constexpr ::admin::com::IID IID_ = ::admin::com::MakeGuid(Guid); \
        TABLE(IZ_DECL)                                               \
    protected:                                                       \
        ~Name() = default;                                           \
    };                                                               \
    }                                                                \
    namespace admin::com {                                           \
    template <>                                                      \
    struct DispTableOf<::admin::Name> {                              \
        static const DispTable& Get();                               \
    };                                                               \
    }                                                                \
    namespace admin {

// ---- glue side (one source file; inside namespace admin)
#define IZ_GLUE(kind, Name, id, T, ...) IZ_GLUE_##kind(Name, id)
#define IZ_GLUE_METHOD(Name, id) \
    t.Add({id, #Name, &::admin::com::glue::Call<&Self::Name, true>, nullptr, nullptr});
#define IZ_GLUE_METHOD0(Name, id) \
    t.Add({id, #Name, &::admin::com::glue::Call<&Self::Name, false>, nullptr, nullptr});
#define IZ_GLUE_GET(Name, id) \
    t.Add({id, #Name, nullptr, &::admin::com::glue::Call<&Self::Get_##Name, true>, nullptr});
#define IZ_GLUE_PUT(Name, id) \
    t.Add({id, #Name, nullptr, nullptr, &::admin::com::glue::Call<&Self::Set_##Name, false>});
#define IZ_GLUE_RW(Name, id)                                                                  \
    t.Add({id, #Name, nullptr, &::admin::com::glue::Call<&Self::Get_##Name, true>,          \
           &::admin::com::glue::Call<&Self::Set_##Name, false>});

#define IZ_DISPATCH_GLUE(Name, Parent, TABLE)                                        \
    const ::admin::com::DispTable& ::admin::com::DispTableOf<::admin::Name>::Get()   \
    {                                                                                \
        static const ::admin::com::DispTable table = [] {                           \
            using Self [[maybe_unused]] = ::admin::Name;                                            \
            ::admin::com::DispTable t;                                               \
            t.Append(::admin::com::DispTableOf<::admin::Parent>::Get());             \
            TABLE(IZ_GLUE)                                                           \
            return t;                                                                \
        }();                                                                         \
        return table;                                                                \
    }
