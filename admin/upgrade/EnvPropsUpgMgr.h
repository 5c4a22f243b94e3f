// The environment-property leaves of the upgrade tree: TEnvPropsUpgMgr looks
// up one environment property by group and name; TDorvanEnvPropsUpgMgr reads
// the PBX major version that the configuration was last upgraded to
// ("TAVIK"/"VERSION") while the tree loads, and records its own target
// version as its upgrade action. The version classes fix that target.
#pragma once

#include "admin/upgrade/TUpgradeMgr.h"

#include <string>

namespace admin {

// The registration macro in the source file builds these names by putting CLSID_ before the class
// name, so a new id must keep to that form.
inline constexpr com::CLSID CLSID_EnvPropsUpgMgr = com::MakeGuid("{435E8F9B-F708-4863-88B4-2481751FBA95}");
inline constexpr com::CLSID CLSID_DorvanEnvPropsUpgMgr = com::MakeGuid("{4CEB3B15-7CC1-475E-AEFD-953B5352D863}");
inline constexpr com::CLSID CLSID_Dorvan4EnvPropsUpgMgr = com::MakeGuid("{C9F203AA-267A-4544-B830-42C7C935AB71}");
inline constexpr com::CLSID CLSID_Dorvan5EnvPropsUpgMgr = com::MakeGuid("{32F0F4A4-BA0A-42B7-AE31-FB11ED4B3914}");
inline constexpr com::CLSID CLSID_Dorvan6EnvPropsUpgMgr = com::MakeGuid("{2FBFBDDB-B0F5-42FC-BCAA-226DEF66A589}");
using CoEnvPropsUpgMgr = TCoCreator<IEnvPropsUpgMgr, CLSID_EnvPropsUpgMgr>;
using CoDorvanEnvPropsUpgMgr = TCoCreator<IDorvanEnvPropsUpgMgr, CLSID_DorvanEnvPropsUpgMgr>;
using CoDorvan4EnvPropsUpgMgr = TCoCreator<IDorvanEnvPropsUpgMgr, CLSID_Dorvan4EnvPropsUpgMgr>;
using CoDorvan5EnvPropsUpgMgr = TCoCreator<IDorvanEnvPropsUpgMgr, CLSID_Dorvan5EnvPropsUpgMgr>;
using CoDorvan6EnvPropsUpgMgr = TCoCreator<IDorvanEnvPropsUpgMgr, CLSID_Dorvan6EnvPropsUpgMgr>;

// The native part shared by both interfaces.
class TEnvPropsCore : public TUpgradeMgr {
public:
    void Initialize() override;
    // Has to run before ValidateUpgrade and SaveDorvanVersion, which both fail without the
    // request.
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TEnvPropsUpgMgr"; }

    // The property of group `unique` named `name` (not case-sensitive), as a
    // copy; `count` how many of the group's fetched properties have the name.
    HRESULT DoLoadEnvironmentProperty(const BSTR& unique, const BSTR& name, IEnvironmentProperty** property,
                                      int32_t* count, ReturnCodes* RetVal);

    // Shared, not copied: the getter hands out this same object, and SaveDorvanVersion clears and
    // refills it on each save. FinalizeObject lets it go.
    com::ComPtr<IEnvironmentPropertyRequest> EnvironmentPropertyRequest;
};

// Written as a macro because the same three methods override members of two different interfaces,
// while the field and the lookup sit in the common base. The getter detaches a second ComPtr, so
// the caller receives a reference of its own to release. The setter takes null too, which makes
// ValidateUpgrade fail afterwards.
#define IZ_ENV_PROPS_MEMBERS                                                                             \
    HRESULT Get_EnvironmentPropertyRequest(IEnvironmentPropertyRequest** Value) override                \
    {                                                                                                   \
        if (!Value) return com::E_POINTER;                                                              \
        *Value = com::ComPtr<IEnvironmentPropertyRequest>(EnvironmentPropertyRequest).Detach();         \
        return com::S_OK;                                                                               \
    }                                                                                                   \
    HRESULT Set_EnvironmentPropertyRequest(IEnvironmentPropertyRequest* Value) override                 \
    {                                                                                                   \
        EnvironmentPropertyRequest = com::ComPtr<IEnvironmentPropertyRequest>(Value);                   \
        return com::S_OK;                                                                               \
    }                                                                                                   \
    HRESULT LoadEnvironmentProperty(const BSTR& Unique, const BSTR& Name, IEnvironmentProperty** Property, \
                                    int32_t* Count, ReturnCodes* RetVal) override                       \
    {                                                                                                   \
        return DoLoadEnvironmentProperty(Unique, Name, Property, Count, RetVal);                        \
    }

// Adds only the accessors; loading and checking are those of TEnvPropsCore.
class TEnvPropsUpgMgr : public TUpgradeMgrImpl<TEnvPropsCore, IEnvPropsUpgMgr> {
public:
    IZ_ENV_PROPS_MEMBERS
};

// Works for a target version that the caller sets. The version classes below derive from it and
// fill in the target themselves.
class TDorvanEnvPropsUpgMgr : public TUpgradeMgrImpl<TEnvPropsCore, IDorvanEnvPropsUpgMgr> {
public:
    IZ_ENV_PROPS_MEMBERS

    void Initialize() override;
    // Reads the stored version after the inherited load, in time for the checks that apply once
    // loading is over.
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    // Writes DorvanVersion to the stored record by way of SaveDorvanVersion.
    HRESULT UpgradeActions(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvanEnvPropsUpgMgr"; }

    // IDorvanEnvPropsUpgMgr
    HRESULT LoadCurrentDorvanVersion(ReturnCodes* RetVal) override;
    HRESULT Get_CurrentDorvanVersion(BSTR* Value) override;
    HRESULT Set_CurrentDorvanVersion(const BSTR& Value) override;
    HRESULT Get_DorvanVersion(BSTR* Value) override;
    HRESULT Set_DorvanVersion(const BSTR& Value) override;
    HRESULT SaveDorvanVersion(ReturnCodes* RetVal) override;

    // The version to be recorded by the upgrade; it must not be empty when ValidateUpgrade runs
    // outside the load phase.
    std::string DorvanVersion;
    // The version last read from the stored record, or empty after a failed load.
    std::string CurrentDorvanVersion;
};

// Both parameters are addresses of character arrays. C++ does not accept a string literal as such
// an argument, which is why the texts are named constants below.
template <const char* Version, const char* Name>
class TDorvanNEnvPropsUpgMgr : public TDorvanEnvPropsUpgMgr {
public:
    void Initialize() override
    {
        TDorvanEnvPropsUpgMgr::Initialize();
        // Has to follow the inherited call, which clears the field.
        DorvanVersion = Version;
    }
    const char* ClassName() const override { return Name; }
    // The leaf's checks, then its own version, also while the tree loads.
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override
    {
        return ValidateVersionClass(
            RetVal, [&](ReturnCodes& rc) { TDorvanEnvPropsUpgMgr::ValidateUpgrade(&rc); },
            [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                // DorvanVersion is a std::string, so this compares the characters and not the
                // addresses. On the Dorvan 5 class "5" passes, while a "4" put in through the
                // setter is refused.
                InitializationFailed(DorvanVersion != Version, rc, step, fn,
                                     "DorvanVersion not correct. DorvanVersion: " + DorvanVersion);
            });
    }
};

// Being inline, each array is one object for the whole program, so an alias such as
// TDorvan4EnvPropsUpgMgr is the same type in every source file. The text is also what gets stored
// as the version.
inline constexpr char kVersion4[] = "4";
inline constexpr char kVersion5[] = "5";
inline constexpr char kVersion6[] = "6";
// Returned by ClassName, so each version class shows its own name and not that of the template.
inline constexpr char kDorvan4EnvPropsName[] = "TDorvan4EnvPropsUpgMgr";
inline constexpr char kDorvan5EnvPropsName[] = "TDorvan5EnvPropsUpgMgr";
inline constexpr char kDorvan6EnvPropsName[] = "TDorvan6EnvPropsUpgMgr";
using TDorvan4EnvPropsUpgMgr = TDorvanNEnvPropsUpgMgr<kVersion4, kDorvan4EnvPropsName>;
using TDorvan5EnvPropsUpgMgr = TDorvanNEnvPropsUpgMgr<kVersion5, kDorvan5EnvPropsName>;
using TDorvan6EnvPropsUpgMgr = TDorvanNEnvPropsUpgMgr<kVersion6, kDorvan6EnvPropsName>;

}  // namespace admin
