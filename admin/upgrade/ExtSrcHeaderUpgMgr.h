// The header upgrade of the PBX's external contact source: loads the first
// external-source header while the tree loads (it must be a PBX source),
// writes the target version's source type and description as its upgrade
// action, and lets its parent deactivate and reactivate the source.
#pragma once

#include "admin/upgrade/TUpgradeMgr.h"

#include <string>

namespace admin {

// Each class id is bound to a creator alias below. The four creators share one interface, so a
// caller chooses the PBX version by the creator it uses and then works with the object in the same
// way.
inline constexpr com::CLSID CLSID_ExtSrcHeaderUpgMgr = com::MakeGuid("{0BFAC19B-A1E0-4A30-9064-A577AB8A37F6}");
inline constexpr com::CLSID CLSID_DorvanExtSrcHeaderUpgMgr = com::MakeGuid("{984C37F1-C465-4389-94CD-CF93262ABA42}");
inline constexpr com::CLSID CLSID_Dorvan4ExtSrcHeaderUpgMgr = com::MakeGuid("{047EBE8A-DD2C-486E-94DD-EF463045BF0F}");
inline constexpr com::CLSID CLSID_Dorvan5And6ExtSrcHeaderUpgMgr =
    com::MakeGuid("{3646B9FE-6B69-4722-8B4F-77B1B4FFEA7A}");
using CoExtSrcHeaderUpgMgr = TCoCreator<IExtSrcHeaderUpgMgr, CLSID_ExtSrcHeaderUpgMgr>;
using CoDorvanExtSrcHeaderUpgMgr = TCoCreator<IExtSrcHeaderUpgMgr, CLSID_DorvanExtSrcHeaderUpgMgr>;
using CoDorvan4ExtSrcHeaderUpgMgr = TCoCreator<IExtSrcHeaderUpgMgr, CLSID_Dorvan4ExtSrcHeaderUpgMgr>;
using CoDorvan5And6ExtSrcHeaderUpgMgr = TCoCreator<IExtSrcHeaderUpgMgr, CLSID_Dorvan5And6ExtSrcHeaderUpgMgr>;

class TExtSrcHeaderUpgMgr : public TUpgradeMgrImpl<TUpgradeMgr, IExtSrcHeaderUpgMgr> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT UpgradeActions(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TExtSrcHeaderUpgMgr"; }

    // IExtSrcHeaderUpgMgr
    HRESULT LoadExtSourceDetails(ReturnCodes* RetVal) override;
    HRESULT UpdateExtSourceDetails(ReturnCodes* RetVal) override;
    HRESULT Get_SourceType(BSTR* Value) override;
    HRESULT Set_SourceType(const BSTR& Value) override;
    HRESULT Get_ExtSourceDetailsRequest(IExtSourceDetailsRequest** Value) override;
    HRESULT Set_ExtSourceDetailsRequest(IExtSourceDetailsRequest* Value) override;
    HRESULT Get_SourceDescription(BSTR* Value) override;
    HRESULT Set_SourceDescription(const BSTR& Value) override;
    HRESULT EnableExtSource(VARIANT_BOOL SourceActive, ReturnCodes* RetVal) override;

    com::ComPtr<IExtSourceDetailsRequest> ExtSourceDetailsRequest;
    // In the version classes below, Initialize presets this and SourceDescription, and
    // ValidateUpgrade compares both again, so a setter that stores another text makes validation
    // fail.
    std::string SourceType;
    std::string SourceDescription;
};

class TDorvanExtSrcHeaderUpgMgr : public TExtSrcHeaderUpgMgr {
public:
    HRESULT LoadExtSourceDetails(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvanExtSrcHeaderUpgMgr"; }
};

// Version class whose expected type, description and class name are template arguments. Such a
// pointer argument cannot be a string literal, which is why the texts are named constants further
// down.
template <const char* Type, const char* Description, const char* Name>
class TDorvanNExtSrcHeaderUpgMgr : public TDorvanExtSrcHeaderUpgMgr {
public:
    void Initialize() override
    {
        // The base runs first, so that the version's type and description are the values left
        // standing afterwards.
        TDorvanExtSrcHeaderUpgMgr::Initialize();
        SourceType = Type;
        SourceDescription = Description;
    }
    const char* ClassName() const override { return Name; }
    // The manager's checks, then its own type and description, also while
    // the tree loads.
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override
    {
        return ValidateVersionClass(
            RetVal, [&](ReturnCodes& rc) { TDorvanExtSrcHeaderUpgMgr::ValidateUpgrade(&rc); },
            [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                // SourceType is a std::string, so this compares characters and not addresses. With
                // kHeaderType4, a SourceType of "DVN" differs from "DVNH", the failure is recorded
                // and the description is not looked at.
                if (InitializationFailed(SourceType != Type, rc, step, fn,
                                         "Source type not correct. SourceType: " + SourceType))
                    return;
                // The new step number lets a failure report tell a wrong description from a wrong
                // type.
                step = 200;
                InitializationFailed(SourceDescription != Description, rc, step, fn,
                                     "Source description not correct. SourceDescription: " + SourceDescription);
            });
    }
};

// Being inline, each constant is one object with one address in the whole program. The template
// arguments are those addresses, so the aliases below name the same class in each source file that
// includes this header.
inline constexpr char kHeaderType4[] = "DVNH";
inline constexpr char kHeaderDescription4[] = "DVNHSource";
// Versions 5 and 6 expect the same type and description, so one class serves both.
inline constexpr char kHeaderType56[] = "DVN";
inline constexpr char kHeaderDescription56[] = "DVNSource";
inline constexpr char kDorvan4HeaderName[] = "TDorvan4ExtSrcHeaderUpgMgr";
inline constexpr char kDorvan56HeaderName[] = "TDorvan5And6ExtSrcHeaderUpgMgr";
using TDorvan4ExtSrcHeaderUpgMgr = TDorvanNExtSrcHeaderUpgMgr<kHeaderType4, kHeaderDescription4, kDorvan4HeaderName>;
using TDorvan5And6ExtSrcHeaderUpgMgr =
    TDorvanNExtSrcHeaderUpgMgr<kHeaderType56, kHeaderDescription56, kDorvan56HeaderName>;

}  // namespace admin
