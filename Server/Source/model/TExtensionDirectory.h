// The extension directory: the server's in-memory map from internal extension
// numbers to the internal contacts that own them, used to name and find
// internal parties.
//
// Owns its entries: one first entry (head) per distinct extension, kept in
// ascending ordinal order of Extension; each head owns the further entries of
// the same extension in the order they were added. A contact index maps each
// contact reference to its entry, head or further.
//
// One lock guards the entries and the contact index. It is re-entrant: the
// thread that holds it (a caller walking the entries, or an event handler)
// may call the directory again. Both events are raised while the lock is
// held, on the thread that made the change:
//   OnRequest (sender, entry)                       a new entry, before it is added, for the owner to fill;
//   OnChange  (sender, deleted, extension, entry)   after an entry was added, changed or removed.
// An entry reported as deleted is freed right after its OnChange returns.
// The lock is ranked (TRankedMutex.h) after the routing, realtime, agent
// list and pool locks and before the device list: a handler may look devices up
// but must not take an earlier-ranked lock (the presence manager's handlers
// queue what needs the routing lock and do it after the directory is let go).
//
// Entries and contact statuses link to each other (an entry's ContactStatus,
// the status's DirectoryEntry); the directory keeps that pair sound: an entry
// that is freed clears its status's link, and when a further entry takes its
// head's place the head takes over the further entry's status link.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TContactStatus;
class TDeviceQueueItem;
class TExtensionDirectory;

// The contact properties an entry carries, in the order of its pairs.
inline constexpr std::array<std::string_view, 5> kExtensionDirectoryProperties{"CPN000003", "CPN000005", "CPN000043",
                                                                                "CPN000053", "CPN000054"};

// One property pair: the contact item's reference and its data.
struct TContactItemPair {
    std::string Contact_Item_Ref;
    std::string Property_Data;
};

class TExtensionDirectoryNode {
public:
    TExtensionDirectoryNode() = default;
    explicit TExtensionDirectoryNode(std::string_view contactUniqueRef) : Contact_Unique_Ref(contactUniqueRef) {}
    TExtensionDirectoryNode(const TExtensionDirectoryNode&) = delete;
    TExtensionDirectoryNode& operator=(const TExtensionDirectoryNode&) = delete;
    ~TExtensionDirectoryNode();

    // The pair of one of the five properties; nullptr for any other property.
    TContactItemPair* PropertyPair(std::string_view propertyRef);
    const TContactItemPair* PropertyPair(std::string_view propertyRef) const;

    // "CPN000003" data, a blank and "CPN000005" data, trimmed (only the
    // "CPN000005" data, trimmed, when the first is empty); the Extension when
    // that gives nothing.
    std::string GetDisplayName() const;

    std::string Extension;
    std::string Contact_Unique_Ref;
    std::string Number_Unique_Ref;
    // In the order of kExtensionDirectoryProperties.
    std::array<TContactItemPair, kExtensionDirectoryProperties.size()> Properties;
    TDeviceQueueItem* Device = nullptr;  // set by the main service thread
    std::string MACAddress;  // the phone's, for the paging library (from the CTI driver when empty)
    TExtensionDirectoryNode* Head = nullptr;  // a further entry's first entry; nullptr for a first entry
    std::vector<std::unique_ptr<TExtensionDirectoryNode>> Further;  // owned, in the order added
    TContactStatus* ContactStatus = nullptr;
};

class TExtensionDirectory {
public:
    using TChangeEvent =
        std::function<void(TExtensionDirectory& sender, bool deleted, const std::string& extension,
                            TExtensionDirectoryNode* node)>;
    using TRequestEvent = std::function<void(TExtensionDirectory& sender, TExtensionDirectoryNode* node)>;

    TExtensionDirectory() = default;
    TExtensionDirectory(const TExtensionDirectory&) = delete;
    TExtensionDirectory& operator=(const TExtensionDirectory&) = delete;
    ~TExtensionDirectory();

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // Places an entry: a new head, or a further entry of the head with the
    // same extension; then files it in the contact index under its contact
    // and raises OnChange. `lock`: take the lock (else the caller holds it).
    void AddNode(std::unique_ptr<TExtensionDirectoryNode> node, bool lock);

    // Gives a contact its extension: nothing when it has it already; else its
    // old entry goes, and a new one (filled through OnRequest) is added.
    void SetContactExtension(std::string_view contactRef, std::string_view extension);
    // Removes a contact's entry; a head with further entries gets the content
    // of its first further entry instead.
    void RemoveContact(std::string_view contactRef);
    // Stores one property pair of a contact's entry (only the five
    // properties store anything); raises OnChange either way.
    void SetContactItem(std::string_view contactRef, std::string_view propertyRef, std::string_view itemRef,
                        std::string_view data);
    // Clears the first pair whose item reference matches; raises OnChange
    // either way.
    void ClearContactItem(std::string_view contactRef, std::string_view itemRef);

    TExtensionDirectoryNode* FindByExtension(std::string_view extension, bool lock);
    TExtensionDirectoryNode* FindByContact(std::string_view contactRef, bool lock);
    int IndexOfExtension(std::string_view extension, bool lock);
    // No lock: index of the head with that extension, else of the first head
    // with a greater one; -1 when empty or every extension is smaller.
    int FindInsertIndex(std::string_view extension) const;

    // Frees every entry and empties the contact index.
    void Clear();

    // Walk the heads under Lock().
    int Count() const { return static_cast<int>(heads_.size()); }
    TExtensionDirectoryNode* Items(int index) const;
    // Every entry in order, each head followed by its further entries; the
    // caller holds Lock().
    template <class Visit>
    void ForEachEntry(Visit&& visit) const
    {
        for (const auto& head : heads_) {
            if (!head) continue;
            visit(*head);
            for (const auto& further : head->Further)
                if (further) visit(*further);
        }
    }

    TChangeEvent OnChange;
    TRequestEvent OnRequest;

private:
    void RaiseChange(bool deleted, TExtensionDirectoryNode* node);
    void RemoveHeadAt(int index);

    TDirectoryMutex lock_;
    std::vector<std::unique_ptr<TExtensionDirectoryNode>> heads_;
    // Contact reference to its entry; refers only, guarded by lock_.
    TGenericObjectList<TExtensionDirectoryNode> contacts_;  // its lock is never held while another is taken
};

}  // namespace server
