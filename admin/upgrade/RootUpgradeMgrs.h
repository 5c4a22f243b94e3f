// The roots of the upgrade tree, one per PBX major version: the manager that
// the front end creates and drives when the PBX's major version changed.
// A root holds its target version and the version last recorded in the
// configuration, and asks for a fresh upgrade whenever the two differ. Its
// only child is the external-source manager of the same version.
#pragma once

#include "admin/upgrade/TUpgradeMgr.h"

#include <string>

namespace admin {

inline constexpr com::CLSID CLSID_DorvanAutoUpgradeMgr = com::MakeGuid("{03904000-6D22-4542-B5DB-BB497127440B}");
inline constexpr com::CLSID CLSID_Dorvan4AutoUpgradeMgr = com::MakeGuid("{BF28FDC0-EB25-4FDD-9F8F-AA079910A9ED}");
inline constexpr com::CLSID CLSID_Dorvan5AutoUpgradeMgr = com::MakeGuid("{07B400C0-87B4-40D1-A903-C56E5A4E1261}");
inline constexpr com::CLSID CLSID_Dorvan6AutoUpgradeMgr = com::MakeGuid("{F68D982E-6A90-4537-93BB-3D4DCE90B480}");
using CoDorvanAutoUpgradeMgr = TCoCreator<IDorvanAutoUpgradeMgr, CLSID_DorvanAutoUpgradeMgr>;
using CoDorvan4AutoUpgradeMgr = TCoCreator<IDorvanAutoUpgradeMgr, CLSID_Dorvan4AutoUpgradeMgr>;
using CoDorvan5AutoUpgradeMgr = TCoCreator<IDorvanAutoUpgradeMgr, CLSID_Dorvan5AutoUpgradeMgr>;
using CoDorvan6AutoUpgradeMgr = TCoCreator<IDorvanAutoUpgradeMgr, CLSID_Dorvan6AutoUpgradeMgr>;

// The external-source managers that the roots create.
inline constexpr com::CLSID CLSID_DorvanExtSourceUpgradeMgr = com::MakeGuid("{EABB8E47-C552-4332-B9A8-CA6A550EEE03}");
inline constexpr com::CLSID CLSID_Dorvan4ExtSrcUpgradeMgr = com::MakeGuid("{864D6B62-4A48-45F3-835C-F73EAF499B73}");
inline constexpr com::CLSID CLSID_Dorvan5ExtSrcUpgradeMgr = com::MakeGuid("{2D3DC00E-EC8C-43CA-8A4C-14A3C7A63430}");
inline constexpr com::CLSID CLSID_Dorvan6ExtSrcUpgradeMgr = com::MakeGuid("{98B74663-5E19-4391-B1EA-4F9C5275E171}");

class TDorvanAutoUpgradeMgr : public TUpgradeMgrImpl<TUpgradeMgr, IDorvanAutoUpgradeMgr> {
public:
    void Initialize() override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT LoadUpgradeMgrs(ReturnCodes* RetVal) override;
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT CheckUpgradeCriteria(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvanAutoUpgradeMgr"; }

    // IDorvanAutoUpgradeMgr
    HRESULT Get_DorvanVersion(BSTR* Value) override;
    HRESULT Get_ExtSourceUpgradeMgr(IUpgradeMgr** Value) override;
    HRESULT CreateExtSrcUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal) override;
    HRESULT Get_CurrentDorvanVersion(BSTR* Value) override;
    HRESULT Set_CurrentDorvanVersion(const BSTR& Value) override;

    std::string DorvanVersion;
    std::string CurrentDorvanVersion;
    com::ComPtr<IUpgradeMgr> ExtSourceUpgradeMgr;

protected:
    // The external-source manager coclass that CreateExtSrcUpgMgr makes.
    virtual const com::CLSID& ExtSourceClass() const { return CLSID_DorvanExtSourceUpgradeMgr; }
};

template <const char* Version, const char* Name, const com::CLSID& Child>
class TDorvanNAutoUpgradeMgr : public TDorvanAutoUpgradeMgr {
public:
    void Initialize() override
    {
        TDorvanAutoUpgradeMgr::Initialize();
        DorvanVersion = Version;
    }
    const char* ClassName() const override { return Name; }
    // The root's checks, then its own version, also while the tree loads.
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override
    {
        return ValidateVersionClass(
            RetVal, [&](ReturnCodes& rc) { TDorvanAutoUpgradeMgr::ValidateUpgrade(&rc); },
            [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                InitializationFailed(DorvanVersion != Version, rc, step, fn,
                                     "Incorrect DorvanVersion. DorvanVersion: " + DorvanVersion);
            });
    }

protected:
    const com::CLSID& ExtSourceClass() const override { return Child; }
};

inline constexpr char kRootVersion4[] = "4";
inline constexpr char kRootVersion5[] = "5";
inline constexpr char kRootVersion6[] = "6";
inline constexpr char kDorvan4AutoName[] = "TDorvan4AutoUpgradeMgr";
inline constexpr char kDorvan5AutoName[] = "TDorvan5AutoUpgradeMgr";
inline constexpr char kDorvan6AutoName[] = "TDorvan6AutoUpgradeMgr";
using TDorvan4AutoUpgradeMgr = TDorvanNAutoUpgradeMgr<kRootVersion4, kDorvan4AutoName, CLSID_Dorvan4ExtSrcUpgradeMgr>;
using TDorvan5AutoUpgradeMgr = TDorvanNAutoUpgradeMgr<kRootVersion5, kDorvan5AutoName, CLSID_Dorvan5ExtSrcUpgradeMgr>;
using TDorvan6AutoUpgradeMgr = TDorvanNAutoUpgradeMgr<kRootVersion6, kDorvan6AutoName, CLSID_Dorvan6ExtSrcUpgradeMgr>;

}  // namespace admin
