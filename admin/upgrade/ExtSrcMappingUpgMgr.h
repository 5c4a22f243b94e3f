// The mapping upgrade of the PBX's external source: replaces the source's
// field mappings by the set of the new PBX version (for version 4 the set of
// the directory platform, for versions 5 and 6 the columns of the PBX's user
// table). Only the PBX source's stored mappings are fetched and deleted;
// other sources keep theirs.
#pragma once

#include "admin/items/SourceItems.h"
#include "admin/upgrade/TUpgradeMgr.h"

#include <string>

namespace admin {

inline constexpr com::CLSID CLSID_DorvanExtSrcMappingUpgMgr = com::MakeGuid("{078E2E8A-6771-45FB-99E6-EDF8FD21AF50}");
inline constexpr com::CLSID CLSID_Dorvan4ExtSrcMappingUpgMgr = com::MakeGuid("{79F8D39D-B4C7-4BFB-90EE-393BD05A7130}");
inline constexpr com::CLSID CLSID_Dorvan5And6ExtSrcMappingUpgMgr =
    com::MakeGuid("{6AE6064F-E97C-4688-9C32-E161B9ABA11A}");
using CoDorvanExtSrcMappingUpgMgr = TCoCreator<IDorvanExtSrcMappingUpgMgr, CLSID_DorvanExtSrcMappingUpgMgr>;
using CoDorvan4ExtSrcMappingUpgMgr = TCoCreator<IDorvanExtSrcMappingUpgMgr, CLSID_Dorvan4ExtSrcMappingUpgMgr>;
using CoDorvan5And6ExtSrcMappingUpgMgr =
    TCoCreator<IDorvanExtSrcMappingUpgMgr, CLSID_Dorvan5And6ExtSrcMappingUpgMgr>;

class TDorvanExtSrcMappingUpgMgr : public TUpgradeMgrImpl<TUpgradeMgr, IDorvanExtSrcMappingUpgMgr> {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT UpgradeActions(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvanExtSrcMappingUpgMgr"; }

    // IDorvanExtSrcMappingUpgMgr
    HRESULT Get_ExternalLDAPInt(BSTR* Value) override;
    HRESULT Set_ExternalLDAPInt(const BSTR& Value) override;
    HRESULT Get_SourceUniqueRef(BSTR* Value) override;
    HRESULT Set_SourceUniqueRef(const BSTR& Value) override;
    HRESULT DeleteExtSourceMappings(ReturnCodes* RetVal) override;
    HRESULT CreateExtSourceMappings(ReturnCodes* RetVal) override;
    // The base class has no set of its own: NOT_IMPLEMENTED.
    HRESULT GetExtSourceMappings(ReturnCodes* RetVal) override;
    HRESULT Get_ExtSourceMapping(IExtSourceMappingRequest** Value) override;
    HRESULT Get_DirectionType(BSTR* Value) override;
    HRESULT Set_DirectionType(const BSTR& Value) override;
    HRESULT Get_SourceTable(BSTR* Value) override;
    HRESULT Set_SourceTable(const BSTR& Value) override;
    HRESULT Get_DirectoryPlatform(BSTR* Value) override;
    HRESULT Set_DirectoryPlatform(const BSTR& Value) override;

    std::string ExternalLDAPInt;
    std::string SourceUniqueRef;
    com::ComPtr<IExtSourceMappingRequest> ExtSourceMapping;
    std::string DirectionType;
    std::string SourceTable;
    std::string DirectoryPlatform;

protected:
    struct TMappingRow {
        int32_t Step;
        const char* SourceProperty;
        const char* DestinationTable;
        const char* DestinationProperty;
        bool Optional;  // only with ExternalLDAPInt "YES"
    };
    // Fills the mapping request with the rows of one set.
    ReturnCodes BuildMappings(const TMappingRow* rows, size_t count, int32_t& step);
};

class TDorvan4ExtSrcMappingUpgMgr : public TDorvanExtSrcMappingUpgMgr {
public:
    void Initialize() override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT GetExtSourceMappings(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvan4ExtSrcMappingUpgMgr"; }
};

class TDorvan5And6ExtSrcMappingUpgMgr : public TDorvanExtSrcMappingUpgMgr {
public:
    void Initialize() override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT GetExtSourceMappings(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvan5And6ExtSrcMappingUpgMgr"; }
};

}  // namespace admin
