// Main_Device_Group_List: one main device (a PBX device the server
// monitors), and the configuration's list of them.
//
// A device is a resource access link (resource access groups can admit it).
// It refers to its resource group and access group, and lists the
// allocations of it to resource groups (owned by those groups). Freeing a
// device clears its allocations' device link and takes it out of its
// resource group's members; the base part clears the access links to it.
//
// TICDDeviceList: every device in exact ordinal (case-sensitive) order of
// Device_Unique_Ref; owns them. No lock of its own: changed under the routing
// lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TResourceAccessLink.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TResourceAccessGroup;
class TResourceGroup;
class TResourceGroupAllocation;

class TICDDeviceDetails : public TResourceAccessLink {
public:
    TICDDeviceDetails();
    ~TICDDeviceDetails() override;

    // Fills the base part's reference (Device_Unique_Ref) and description
    // (Device_Type, ":" and Device_Name) from this record.
    void SetAccessLinkIdentity();

    TFixedText<9> Device_Unique_Ref;  // key
    TFixedText<9> Resource_Group_Unique;
    TFixedText<9> Access_Group_Unique;
    TFixedText<5> Device_Type;  // CodeToDeviceType
    TFixedText<36> Sync_ID;
    TFixedText<36> Partition_ID;
    std::string Device_Name;
    TResourceGroup* ResourceGroup = nullptr;
    TResourceAccessGroup* AccessGroup = nullptr;
    // This device's allocations, keyed by Resource_Group_Unique; thread-safe,
    // refers only.
    TRankedList<TGenericObjectList<TResourceGroupAllocation>, TLockRank::RecordLinks> Allocations;
};

class TICDDeviceList {
public:
    TICDDeviceList() = default;
    TICDDeviceList(const TICDDeviceList&) = delete;
    TICDDeviceList& operator=(const TICDDeviceList&) = delete;
    ~TICDDeviceList() { ClearDevices(); }

    // Binary search by exact ordinal comparison: the index of an equal key
    // (the first of several), else of the first greater key; -1 when the
    // list is empty or every key is smaller.
    int FindInsertPos(std::string_view reference) const;
    // The index of an equal key, else -1.
    int IndexOfDevice(std::string_view reference) const;
    // FindInsertPos with `nearest`, else IndexOfDevice.
    int IndexOfKey(std::string_view reference, bool nearest) const;

    // nil is ignored; a device whose key is already present goes before it.
    void AddDevice(std::unique_ptr<TICDDeviceDetails> device);
    // Takes this device's entry out and hands it back (not freed); empty when
    // it is not listed.
    std::unique_ptr<TICDDeviceDetails> DeleteDevice(const TICDDeviceDetails* device);
    TICDDeviceDetails* FindDevice(std::string_view reference) const;
    // The first device whose Device_Name equals `name` exactly.
    TICDDeviceDetails* FindDeviceByName(std::string_view name) const;
    // Frees every device, empties the list.
    void ClearDevices() { devices_.clear(); }

    int Count() const { return static_cast<int>(devices_.size()); }
    TICDDeviceDetails* Items(int index) const;

private:
    std::vector<std::unique_ptr<TICDDeviceDetails>> devices_;
};

}  // namespace server
