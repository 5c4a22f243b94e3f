// TPermissions: the extract of the configuration that tells what the
// logged-on operator may do: the operator's community (with its elements and
// items) and permission group (with its items and their instances), copied
// from the community and permission records as they arrive, and kept up to
// date by the record-change events. It answers whether the operator may read
// or write one instance of a community element, and which of create, delete,
// read and write the operator has on a feature.
//
// TPermissionGroupItemList: permission group items under their
// Permission_Item_Unique, and, in an inner list that only refers to them,
// under the feature key (group reference padded to 9, feature type padded to
// 40).
//
// Main thread (the receive dispatch and the local environment); every list is
// thread-safe on its own.
#pragma once

#include "common/model/TCommunityDetail.h"
#include "common/model/TGenericObjectList.h"
#include "common/model/TPermissionGroup.h"
#include "console/link/IPermissions.h"

#include <memory>
#include <string>
#include <string_view>

namespace console {

class TICDAgent;

class TPermissionGroupItemList {
public:
    TPermissionGroupItemList() : items_(true), byFeature_(true) {}
    ~TPermissionGroupItemList();

    // Stores the item under both keys; an item of the same reference is
    // replaced (and freed) under both.
    void AddGroupItem(std::unique_ptr<common::TPermissionGroupItem> item);
    // Removes the item of the reference from both lists and frees it once.
    void DeleteGroupItem(std::string_view reference);
    common::TPermissionGroupItem* FindGroupItem(std::string_view reference) const;
    common::TPermissionGroupItem* FindByFeatureKey(std::string_view key) const;
    int Count() const { return items_.Count(); }
    static std::string FeatureKey(std::string_view group, std::string_view featureType);

private:
    common::TGenericObjectList<common::TPermissionGroupItem, common::TOwnership::Owns> items_;
    common::TGenericObjectList<common::TPermissionGroupItem> byFeature_;
};

class TPermissions final : public IPermissions {
public:
    // The agent reports errors and sends the re-requests of a change; it
    // may be none (nothing is re-requested then).
    TPermissions(TICDAgent* agent, std::string communityReference, std::string groupReference);
    ~TPermissions() override;

    void GetCommunityInstancePermissions(std::string_view ElementType, std::string_view InstanceRef, bool& Read,
                                         bool& Write) const override;
    void GetFeaturePermissions(std::string_view FeatureType, std::string_view ElementType,
                               std::string_view InstanceRef, bool& Create, bool& Delete, bool& Read,
                               bool& Write) const override;
    bool IsFullAccess() const override;
    bool IsSuperUser() const override;
    void KeepRecord(const common::TRecordSetLayout& Layout, const common::TSetRow& Row) override;
    void ProcessPermissionsChangeEvent(int32_t Kind, int32_t DataState, const std::string& UniqueRef,
                                       const std::string& SecondaryRef, const std::string& TernaryRef) override;

    const std::string& CommunityReference() const { return community_; }
    const std::string& PermissionGroupReference() const { return group_; }
    const common::TCommunityDetail* Community() const { return communityCopy_.get(); }
    const common::TPermissionGroup* PermissionGroup() const { return groupCopy_.get(); }
    const common::TGenericObjectList<common::TCommunityElement, common::TOwnership::Owns>& CommunityElements() const
    {
        return elements_;
    }
    const common::TCommunityItemsList<common::TOwnership::Owns>& CommunityItems() const { return items_; }
    const TPermissionGroupItemList& GroupItems() const { return groupItems_; }
    const common::TGenericObjectList<common::TPermissionGroupInstance, common::TOwnership::Owns>& GroupInstances()
        const
    {
        return instances_;
    }

private:
    void Error(const char* routine, const std::string& message) const;
    void ReRequest(int32_t kind, const std::string& first, const std::string& second, const std::string& third);

    TICDAgent* agent_;
    std::string community_;
    std::string group_;
    std::unique_ptr<common::TCommunityDetail> communityCopy_;
    std::unique_ptr<common::TPermissionGroup> groupCopy_;
    common::TGenericObjectList<common::TCommunityElement, common::TOwnership::Owns> elements_;
    common::TCommunityItemsList<common::TOwnership::Owns> items_;
    TPermissionGroupItemList groupItems_;
    common::TGenericObjectList<common::TPermissionGroupInstance, common::TOwnership::Owns> instances_;
};

}  // namespace console
