// The external-source upgrade manager of one PBX version: builds the five
// leaves (version record, header, properties, rule items, mappings), hands
// them what they need of each other, and runs them between a pre-action that
// stops the directory synchronisation service and deactivates the PBX source
// and a post-action that restores exactly what the pre-action changed.
#pragma once

#include "admin/items/SourceItems.h"
#include "admin/upgrade/RootUpgradeMgrs.h"
#include "admin/upgrade/TUpgradeMgr.h"

#include <string>

namespace admin {

using CoDorvanExtSourceUpgradeMgr = TCoCreator<IDorvanExtSourceUpgradeMgr, CLSID_DorvanExtSourceUpgradeMgr>;
using CoDorvan4ExtSrcUpgradeMgr = TCoCreator<IDorvanExtSourceUpgradeMgr, CLSID_Dorvan4ExtSrcUpgradeMgr>;
using CoDorvan5ExtSrcUpgradeMgr = TCoCreator<IDorvanExtSourceUpgradeMgr, CLSID_Dorvan5ExtSrcUpgradeMgr>;
using CoDorvan6ExtSrcUpgradeMgr = TCoCreator<IDorvanExtSourceUpgradeMgr, CLSID_Dorvan6ExtSrcUpgradeMgr>;

// The coclasses of one version's children.
struct TExtSourceChildren {
    // Each member points at a class id instead of copying it, so the ids must outlive the table.
    // Plain pointers also keep the struct usable as a constant that a template can take by
    // reference.
    const com::CLSID* Header;
    const com::CLSID* RuleItems;
    const com::CLSID* Mapping;
    const com::CLSID* Props;
    const com::CLSID* EnvProps;
};

// Common base of the version managers. It works from two things a version supplies, the
// SourceVersion text and the Children table, so a new version needs no new tree-building code,
// only a table, a version text and a name.
class TDorvanExtSourceUpgradeMgr : public TUpgradeMgrImpl<TUpgradeMgr, IDorvanExtSourceUpgradeMgr> {
public:
    void Initialize() override;
    // The outcome travels in RetVal, separately from the HRESULT, so a caller has to look at the
    // code even when the call itself returned S_OK.
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT LoadUpgradeMgrs(ReturnCodes* RetVal) override;
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT PreUpgradeActions(ReturnCodes* RetVal) override;
    HRESULT PostUpgradeActions(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvanExtSourceUpgradeMgr"; }

    // IDorvanExtSourceUpgradeMgr
    HRESULT Get_SourceVersion(BSTR* Value) override;
    HRESULT Get_ExtSrcHeaderUpgMgr(IUpgradeMgr** Value) override;
    HRESULT Get_ExtSrcRuleItemsUpgMgr(IUpgradeMgr** Value) override;
    HRESULT Get_ExtSrcPropsUpgMgr(IUpgradeMgr** Value) override;
    HRESULT Get_EnvPropsUpgMgr(IUpgradeMgr** Value) override;
    HRESULT CreateExtSrcRuleItemsUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal) override;
    HRESULT CreateExtSrcMappingUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal) override;
    HRESULT CreateExtSrcPropsUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal) override;
    HRESULT CreateEnvPropsUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal) override;
    HRESULT CreateExtSrcHeaderUpgMgr(IUpgradeMgr** Instance, ReturnCodes* RetVal) override;
    HRESULT Get_ExtSrcMappingUpgMgr(IUpgradeMgr** Value) override;
    HRESULT Get_LDAPPluginStatus(ServiceStateType* Value) override;
    // COM's VARIANT_TRUE is -1 while the fields behind these flags are C++ bool, so values have to
    // be mapped between the two, not copied bit for bit.
    HRESULT Get_SourceActive(VARIANT_BOOL* Value) override;
    HRESULT Get_ActivateSource(VARIANT_BOOL* Value) override;
    HRESULT Get_StartLDAPPlugin(VARIANT_BOOL* Value) override;
    HRESULT LoadLDAPPluginStatus(ReturnCodes* RetVal) override;
    HRESULT StopLDAPPluginService(ReturnCodes* RetVal) override;
    HRESULT StartLDAPPluginService(ReturnCodes* RetVal) override;

    // Written by the version template after the base Initialize and compared again in its
    // ValidateUpgrade, so a later change to this text makes validation fail.
    std::string SourceVersion;
    com::ComPtr<IUpgradeMgr> ExtSrcHeaderUpgMgr;
    com::ComPtr<IUpgradeMgr> ExtSrcRuleItemsUpgMgr;
    com::ComPtr<IUpgradeMgr> ExtSrcMappingUpgMgr;
    com::ComPtr<IUpgradeMgr> ExtSrcPropsUpgMgr;
    com::ComPtr<IUpgradeMgr> EnvPropsUpgMgr;
    // Kept as a plain int32_t although the getter hands it out as a ServiceStateType.
    int32_t LDAPPluginStatus = 0;
    bool SourceActive = false;
    bool ActivateSource = false;
    bool StartLDAPPlugin = false;

protected:
    // The virtual hook through which shared code reaches the class ids of the version at hand; the
    // template below answers with its Kids argument.
    virtual const TExtSourceChildren& Children() const;

private:
    // Class id and operation name are parameters, so one body can create different children and
    // still report under the caller's own name.
    HRESULT Create(const com::CLSID& clsid, const char* operation, IUpgradeMgr** Instance, ReturnCodes* RetVal);
    // One server-control request for the directory synchronisation service.
    HRESULT ControlService(ServerControlActionType action, const char* operation, const std::string& failure,
                           const std::string& success, ReturnCodes* RetVal);
    // The header's first item's SourceActive and SourceUniqueRef.
    com::ComPtr<IExtSourceDetails> HeaderItem();
};

// Version and Name are pointers and Kids is a reference, all used as template arguments, so they
// must name objects with static storage. A string literal written in their place would not
// compile, which is why the names below are arrays.
template <const char* Version, const char* Name, const TExtSourceChildren& Kids>
class TDorvanNExtSrcUpgradeMgr : public TDorvanExtSourceUpgradeMgr {
public:
    void Initialize() override
    {
        // The base runs first and the version is set afterwards, so nothing the base does to
        // SourceVersion can survive this call.
        TDorvanExtSourceUpgradeMgr::Initialize();
        SourceVersion = Version;
    }
    const char* ClassName() const override { return Name; }
    // The manager's checks, then its own version, also while the tree loads.
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override
    {
        // Both checks are passed as callbacks, the base one first. The base call is qualified with
        // its class name; without that it would dispatch back to this override and recurse.
        return ValidateVersionClass(
            RetVal, [&](ReturnCodes& rc) { TDorvanExtSourceUpgradeMgr::ValidateUpgrade(&rc); },
            [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                // The first argument is the failure condition. SourceVersion is a std::string, so
                // this compares characters, not addresses: a manager of the version 4 type passes
                // only while the text equals kRootVersion4.
                InitializationFailed(SourceVersion != Version, rc, step, fn,
                                     "Incorrect SourceVersion. SourceVersion: " + SourceVersion);
            });
    }

protected:
    const TExtSourceChildren& Children() const override { return Kids; }
};

// A const object at namespace scope has internal linkage by default. With extern, the tables are
// the same objects in each source file, and so are the template instances built on them.
extern const TExtSourceChildren kDorvan4Children;
extern const TExtSourceChildren kDorvan5Children;
extern const TExtSourceChildren kDorvan6Children;
// The inline keyword gives each array one address across the program, so the aliases below mean
// the same type wherever this header is included.
inline constexpr char kDorvan4ExtSrcName[] = "TDorvan4ExtSrcUpgradeMgr";
inline constexpr char kDorvan5ExtSrcName[] = "TDorvan5ExtSrcUpgradeMgr";
inline constexpr char kDorvan6ExtSrcName[] = "TDorvan6ExtSrcUpgradeMgr";
using TDorvan4ExtSrcUpgradeMgr = TDorvanNExtSrcUpgradeMgr<kRootVersion4, kDorvan4ExtSrcName, kDorvan4Children>;
using TDorvan5ExtSrcUpgradeMgr = TDorvanNExtSrcUpgradeMgr<kRootVersion5, kDorvan5ExtSrcName, kDorvan5Children>;
using TDorvan6ExtSrcUpgradeMgr = TDorvanNExtSrcUpgradeMgr<kRootVersion6, kDorvan6ExtSrcName, kDorvan6Children>;

}  // namespace admin
