// The properties upgrade of an external source: loads the source's stored
// properties while the tree loads, brings them to what the directory
// synchronisation needs for the new PBX version (missing ones added with
// defaults, invalid values replaced, version-bound values set) and writes
// them back with one amend. The fetch starts at the source's first property
// and pages on until the source's rows end, and only that source's rows are
// kept: its stored values are found wherever they lie among the records, and
// another source's rows never reach the amend.
#pragma once

#include "admin/items/SourceItems.h"
#include "admin/upgrade/TUpgradeMgr.h"

#include <string>

namespace admin {

inline constexpr com::CLSID CLSID_ExtSrcPropsUpgMgr = com::MakeGuid("{796E4A33-1AB8-41CE-92A5-9C4D3BF51E26}");
inline constexpr com::CLSID CLSID_DorvanExtSrcPropsUpgMgr = com::MakeGuid("{D761DF2E-C274-4475-AC34-B5B580C49FD7}");
inline constexpr com::CLSID CLSID_Dorvan5And6ExtSrcPropsUpgMgr =
    com::MakeGuid("{3A5B2BAA-7FE4-4739-9C25-9CF5B6C1B395}");
using CoExtSrcPropsUpgMgr = TCoCreator<IExtSrcPropsUpgMgr, CLSID_ExtSrcPropsUpgMgr>;
using CoDorvanExtSrcPropsUpgMgr = TCoCreator<IDorvanExtSrcPropsUpgMgr, CLSID_DorvanExtSrcPropsUpgMgr>;
using CoDorvan5And6ExtSrcPropsUpgMgr = TCoCreator<IDorvanExtSrcPropsUpgMgr, CLSID_Dorvan5And6ExtSrcPropsUpgMgr>;
inline constexpr com::CLSID CLSID_Dorvan4ExtSrcPropsUpgMgr = com::MakeGuid("{8EC4A96F-EC5A-4F09-8538-0186215679DE}");
using CoDorvan4ExtSrcPropsUpgMgr = TCoCreator<IDorvanExtSrcPropsUpgMgr, CLSID_Dorvan4ExtSrcPropsUpgMgr>;

// The directory defaults of the "DCD" platform for PBX version 4.
inline constexpr const char* kDcdUsersBaseDN = "ou=Users,o=dorvan";
inline constexpr const char* kDcdBindDN = "cn=Directory Manager,o=dorvan";

// The native part shared by both interfaces.
class TExtSrcPropsCore : public TUpgradeMgr {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT UpgradeActions(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TExtSrcPropsUpgMgr"; }

    HRESULT DoLoadExtSourceProps(ReturnCodes* RetVal);
    HRESULT DoSaveExtSourceProps(ReturnCodes* RetVal);
    // NOT_IMPLEMENTED here: a plain properties manager updates nothing.
    virtual HRESULT DoUpdateExtSourceProps(ReturnCodes* RetVal);

    // The loaded property named `name`, looked up on the request's
    // "PropertyName" index, or none; `result` the lookup's code.
    com::ComPtr<IExtSourceProp> FindProperty(const std::string& name, ReturnCodes* result = nullptr);
    int32_t CountOfItems();
    static constexpr const char* kPropertyNameIndex = "PropertyName";

    com::ComPtr<IExtSourcePropRequest> ExtSourcePropRequest;
    std::string SourceUniqueRef;
};

#define IZ_EXT_SRC_PROPS_MEMBERS                                                                         \
    HRESULT Get_ExtSourcePropRequest(IExtSourcePropRequest** Value) override                            \
    {                                                                                                   \
        if (!Value) return com::E_POINTER;                                                              \
        *Value = com::ComPtr<IExtSourcePropRequest>(ExtSourcePropRequest).Detach();                     \
        return com::S_OK;                                                                               \
    }                                                                                                   \
    HRESULT Set_ExtSourcePropRequest(IExtSourcePropRequest* Value) override                             \
    {                                                                                                   \
        ExtSourcePropRequest = com::ComPtr<IExtSourcePropRequest>(Value);                               \
        return com::S_OK;                                                                               \
    }                                                                                                   \
    HRESULT SaveExtSourceProps(ReturnCodes* RetVal) override { return DoSaveExtSourceProps(RetVal); }  \
    HRESULT Get_SourceUniqueRef(BSTR* Value) override                                                   \
    {                                                                                                   \
        if (Value) *Value = SourceUniqueRef;                                                            \
        return com::S_OK;                                                                               \
    }                                                                                                   \
    HRESULT Set_SourceUniqueRef(const BSTR& Value) override                                             \
    {                                                                                                   \
        SourceUniqueRef = Value;                                                                        \
        return com::S_OK;                                                                               \
    }                                                                                                   \
    HRESULT LoadExtSourceProps(ReturnCodes* RetVal) override { return DoLoadExtSourceProps(RetVal); }  \
    HRESULT UpdateExtSourceProps(ReturnCodes* RetVal) override { return DoUpdateExtSourceProps(RetVal); }

class TExtSrcPropsUpgMgr : public TUpgradeMgrImpl<TExtSrcPropsCore, IExtSrcPropsUpgMgr> {
public:
    IZ_EXT_SRC_PROPS_MEMBERS
};

class TDorvanExtSrcPropsUpgMgr : public TUpgradeMgrImpl<TExtSrcPropsCore, IDorvanExtSrcPropsUpgMgr> {
public:
    IZ_EXT_SRC_PROPS_MEMBERS

    void Initialize() override;
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT DoUpdateExtSourceProps(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvanExtSrcPropsUpgMgr"; }

    // IDorvanExtSrcPropsUpgMgr
    HRESULT Get_UniqueProperty(BSTR* Value) override;
    HRESULT Set_UniqueProperty(const BSTR& Value) override;
    HRESULT Get_DirectoryPlatform(BSTR* Value) override;
    HRESULT Set_DirectoryPlatform(const BSTR& Value) override;
    HRESULT Get_PageSize(BSTR* Value) override;
    HRESULT Set_PageSize(const BSTR& Value) override;
    HRESULT Get_ObjectClass(BSTR* Value) override;
    HRESULT Set_ObjectClass(const BSTR& Value) override;
    HRESULT SetVariableProps(ReturnCodes* RetVal) override;
    HRESULT GetPropertyData(const BSTR& PropertyName, BSTR* PropertyData, ReturnCodes* RetVal) override;
    HRESULT Get_PassthroughSSL(BSTR* Value) override;
    HRESULT Set_PassthroughSSL(const BSTR& Value) override;
    HRESULT Get_BaseDN(BSTR* Value) override;
    HRESULT Set_BaseDN(const BSTR& Value) override;
    HRESULT Get_PassthroughHostPort(BSTR* Value) override;
    HRESULT Set_PassthroughHostPort(const BSTR& Value) override;

    std::string UniqueProperty;
    std::string DirectoryPlatform;
    std::string PageSize;
    std::string ObjectClass;
    std::string PassthroughSSL;
    std::string BaseDN;
    std::string PassthroughHostPort;
};

// PBX version 4, whose source reads an LDAP directory on one of three
// platforms: the platform-bound values come from the stored "PLATFORM" and
// "PASSTHROUGH_SSL", and the directory properties are filled or corrected.
class TDorvan4ExtSrcPropsUpgMgr : public TDorvanExtSrcPropsUpgMgr {
public:
    void Initialize() override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT DoUpdateExtSourceProps(ReturnCodes* RetVal) override;
    HRESULT SetVariableProps(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvan4ExtSrcPropsUpgMgr"; }
};

class TDorvan5And6ExtSrcPropsUpgMgr : public TDorvanExtSrcPropsUpgMgr {
public:
    void Initialize() override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvan5And6ExtSrcPropsUpgMgr"; }
};

}  // namespace admin
