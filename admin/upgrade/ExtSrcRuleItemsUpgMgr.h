// The rule items upgrade of an external source: loads the source's rule
// items while the tree loads (none: the leaf is skipped) and rewrites each
// to the form of the target PBX version: operator, property name and the
// wildcard characters of the value. Rule headers and groups stay as they are.
#pragma once

#include "admin/upgrade/TUpgradeMgr.h"

#include <string>

namespace admin {

// A caller chooses the upgrade behaviour by class id alone: the three Dorvan ids all hand out
// IDorvanExtSrcRuleItemsUpgMgr, while this first one hands out the plain IExtSrcRuleItemsUpgMgr.
// An id and its creator alias below have to stay paired with the matching interface.
inline constexpr com::CLSID CLSID_ExtSrcRuleItemsUpgMgr = com::MakeGuid("{1D52DBD6-D1B4-4420-AEAD-47EDA6F58426}");
inline constexpr com::CLSID CLSID_DorvanExtSrcRuleItemsUpgMgr = com::MakeGuid("{9F747EDD-9719-42A9-A9FA-58AA84175BF6}");
inline constexpr com::CLSID CLSID_Dorvan4ExtSrcRuleItemsUpgMgr = com::MakeGuid("{08F3731F-F6FB-4697-9D5C-A48FD1B996E3}");
// Major versions 5 and 6 share one id and one class, so a change made for one of them reaches the
// other too.
inline constexpr com::CLSID CLSID_Dorvan5And6ExtSrcRuleItemsUpgMgr =
    com::MakeGuid("{C98E604C-2734-4476-BC30-3F38EF4CAB64}");
using CoExtSrcRuleItemsUpgMgr = TCoCreator<IExtSrcRuleItemsUpgMgr, CLSID_ExtSrcRuleItemsUpgMgr>;
using CoDorvanExtSrcRuleItemsUpgMgr = TCoCreator<IDorvanExtSrcRuleItemsUpgMgr, CLSID_DorvanExtSrcRuleItemsUpgMgr>;
using CoDorvan4ExtSrcRuleItemsUpgMgr = TCoCreator<IDorvanExtSrcRuleItemsUpgMgr, CLSID_Dorvan4ExtSrcRuleItemsUpgMgr>;
using CoDorvan5And6ExtSrcRuleItemsUpgMgr =
    TCoCreator<IDorvanExtSrcRuleItemsUpgMgr, CLSID_Dorvan5And6ExtSrcRuleItemsUpgMgr>;

// The native part shared by both interfaces.
class TExtSrcRuleItemsCore : public TUpgradeMgr {
public:
    void Initialize() override;
    HRESULT InitializeObject(ReturnCodes* RetVal) override;
    HRESULT FinalizeObject(ReturnCodes* RetVal) override;
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    // Gives the name of the concrete class built on this core, not the core's own:
    // TExtSrcRuleItemsUpgMgr does not override it. A further class on top of the core needs its
    // own override, as the Dorvan ones have.
    const char* ClassName() const override { return "TExtSrcRuleItemsUpgMgr"; }

    // The working halves of LoadExtSrcRuleItems and SaveExtSrcRuleItems. They carry other names
    // because the core does not derive from either interface and so cannot override those methods
    // itself; the macro below forwards to them.
    HRESULT DoLoadExtSrcRuleItems(ReturnCodes* RetVal);
    HRESULT DoSaveExtSrcRuleItems(ReturnCodes* RetVal);

    std::string SourceUniqueRef;
    // A counted reference, held until it is replaced, reset or the manager is destroyed. It may be
    // null.
    com::ComPtr<IExtSourceRuleItemRequest> ExtSourceRuleItemRequest;
};

// Both interfaces declare these methods separately, so each concrete class must override them
// itself; the macro writes the same bodies into both over the one state in the core. The string
// getter accepts a null Value and still returns S_OK, whereas the request getter answers
// E_POINTER. The request is copied into a temporary pointer and detached, so the caller receives a
// reference of its own to release and the held one stays. Setting a null request clears the held
// one.
#define IZ_RULE_ITEMS_MEMBERS                                                                            \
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
    HRESULT Get_ExtSourceRuleItemRequest(IExtSourceRuleItemRequest** Value) override                    \
    {                                                                                                   \
        if (!Value) return com::E_POINTER;                                                              \
        *Value = com::ComPtr<IExtSourceRuleItemRequest>(ExtSourceRuleItemRequest).Detach();             \
        return com::S_OK;                                                                               \
    }                                                                                                   \
    HRESULT Set_ExtSourceRuleItemRequest(IExtSourceRuleItemRequest* Value) override                     \
    {                                                                                                   \
        ExtSourceRuleItemRequest = com::ComPtr<IExtSourceRuleItemRequest>(Value);                       \
        return com::S_OK;                                                                               \
    }                                                                                                   \
    HRESULT SaveExtSrcRuleItems(ReturnCodes* RetVal) override { return DoSaveExtSrcRuleItems(RetVal); } \
    HRESULT LoadExtSrcRuleItems(ReturnCodes* RetVal) override { return DoLoadExtSrcRuleItems(RetVal); }

// Adds only the interface methods; loading, validation and finalizing come unchanged from the
// core.
class TExtSrcRuleItemsUpgMgr : public TUpgradeMgrImpl<TExtSrcRuleItemsCore, IExtSrcRuleItemsUpgMgr> {
public:
    IZ_RULE_ITEMS_MEMBERS
};

// Extends the core with the actual rewriting. The target form is kept in RuleOperator,
// PropertyName and DirectoryPlatform, and the version classes vary it through the virtual
// SetVariableProps and SetRuleItemPropertyValue.
class TDorvanExtSrcRuleItemsUpgMgr : public TUpgradeMgrImpl<TExtSrcRuleItemsCore, IDorvanExtSrcRuleItemsUpgMgr> {
public:
    IZ_RULE_ITEMS_MEMBERS

    void Initialize() override;
    HRESULT LoadUpgradeData(ReturnCodes* RetVal) override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    // Declared here and not in the core, so the plain manager has no rewriting step of its own,
    // while both version classes inherit this one.
    HRESULT UpgradeActions(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvanExtSrcRuleItemsUpgMgr"; }

    // IDorvanExtSrcRuleItemsUpgMgr
    HRESULT UpdateExtSrcRuleItems(ReturnCodes* RetVal) override;
    HRESULT Get_RuleOperator(BSTR* Value) override;
    HRESULT Set_RuleOperator(const BSTR& Value) override;
    HRESULT Get_PropertyName(BSTR* Value) override;
    HRESULT Set_PropertyName(const BSTR& Value) override;
    // Only an empty value is taken here; the version classes convert wildcards.
    HRESULT SetRuleItemPropertyValue(IExtSourceRuleItem* ExtSrcRuleItem, ReturnCodes* RetVal) override;
    HRESULT Get_DirectoryPlatform(BSTR* Value) override;
    HRESULT Set_DirectoryPlatform(const BSTR& Value) override;
    // A virtual hook: the version 4 class replaces it, the class for 5 and 6 runs this one. A
    // change here therefore affects 5 and 6 directly, and 4 only if its override calls it.
    HRESULT SetVariableProps(ReturnCodes* RetVal) override;

    std::string RuleOperator;
    std::string PropertyName;
    std::string DirectoryPlatform;

protected:
    // Replaces every `from` in the item's value by `to`; an empty value stays.
    HRESULT ConvertWildcards(IExtSourceRuleItem* item, char from, char to, const char* fn, ReturnCodes* RetVal);
};

// Differs from the 5 and 6 class in overriding SetVariableProps as well as the value conversion.
class TDorvan4ExtSrcRuleItemsUpgMgr : public TDorvanExtSrcRuleItemsUpgMgr {
public:
    void Initialize() override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    // ConvertWildcards handles one character pair per call, so several wildcards take several
    // calls, and their order matters when one call's result is another's input: 'a' to 'b'
    // followed by 'b' to 'c' turns "a" into "c".
    HRESULT SetRuleItemPropertyValue(IExtSourceRuleItem* ExtSrcRuleItem, ReturnCodes* RetVal) override;
    HRESULT SetVariableProps(ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvan4ExtSrcRuleItemsUpgMgr"; }
};

// Takes the operator, property name and platform handling from its base and replaces only the
// start-up, the validation and the value conversion.
class TDorvan5And6ExtSrcRuleItemsUpgMgr : public TDorvanExtSrcRuleItemsUpgMgr {
public:
    void Initialize() override;
    HRESULT ValidateUpgrade(ReturnCodes* RetVal) override;
    HRESULT SetRuleItemPropertyValue(IExtSourceRuleItem* ExtSrcRuleItem, ReturnCodes* RetVal) override;
    const char* ClassName() const override { return "TDorvan5And6ExtSrcRuleItemsUpgMgr"; }
};

}  // namespace admin
