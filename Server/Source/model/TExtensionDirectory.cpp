/*
 * Keeps a vector of heads sorted by extension, with further entries of the same extension hanging
 * off their head, and a contact index that points into the same entries. Removals and item changes
 * start from the contact index; additions and removals update both structures, then RaiseChange
 * reports the result while the lock is still held. Moving a contact to another extension is a
 * removal followed by an add. Lookups are binary searches, so the Extension of a placed entry must
 * not change.
 */
#include "Server/Source/model/TExtensionDirectory.h"

#include <algorithm>

#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TContactStatus.h"
#include "common/TCustomSearchList.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

// The order in which ClearContactItem compares an item reference with the
// pairs (indexes into kExtensionDirectoryProperties).
constexpr std::array<int, 5> kClearOrder{0, 1, 3, 4, 2};

// Takes the lock only when `on` is true and releases it at scope end only if it was taken, so one
// method serves callers with and without the lock.
class TLockIf {
public:
    TLockIf(TDirectoryMutex& m, bool on) : lock_(m, std::defer_lock)
    {
        if (on) lock_.lock();
    }

private:
    std::unique_lock<TDirectoryMutex> lock_;
};

}  // namespace

TExtensionDirectoryNode::~TExtensionDirectoryNode()
{
    // A status already relinked to another entry keeps that link; only a link to this entry is
    // cleared.
    if (ContactStatus != nullptr && ContactStatus->DirectoryEntry == this) ContactStatus->DirectoryEntry = nullptr;
}

TContactItemPair* TExtensionDirectoryNode::PropertyPair(std::string_view propertyRef)
{
    const auto it = std::find(kExtensionDirectoryProperties.begin(), kExtensionDirectoryProperties.end(), propertyRef);
    // The position in the constant array is also the index into Properties: "CPN000043" gives pair
    // 2.
    return it == kExtensionDirectoryProperties.end() ? nullptr
                                                     : &Properties[it - kExtensionDirectoryProperties.begin()];
}

const TContactItemPair* TExtensionDirectoryNode::PropertyPair(std::string_view propertyRef) const
{
    return const_cast<TExtensionDirectoryNode*>(this)->PropertyPair(propertyRef);
}

std::string TExtensionDirectoryNode::GetDisplayName() const
{
    const std::string& first = PropertyPair("CPN000003")->Property_Data;
    const std::string& second = PropertyPair("CPN000005")->Property_Data;
    // Trimming drops the joining blank when the second part is empty: "Ann" and "" give "Ann ",
    // then "Ann".
    std::string name = first.empty() ? std::string(TrimBlanks(second)) : std::string(TrimBlanks(first + " " + second));
    return name.empty() ? Extension : name;
}

TExtensionDirectory::~TExtensionDirectory() { Clear(); }

TExtensionDirectoryNode* TExtensionDirectory::Items(int index) const
{
    return index >= 0 && index < Count() ? heads_[index].get() : nullptr;
}

int TExtensionDirectory::FindInsertIndex(std::string_view extension) const
{
    // With heads "100" and "200", "150" gives 1 and "300" gives -1, which AddNode takes as append.
    const auto it = std::lower_bound(heads_.begin(), heads_.end(), extension, [](const auto& head, std::string_view e) {
        return common::CompareOrdinal(head->Extension, e) < 0;
    });
    return it == heads_.end() ? -1 : static_cast<int>(it - heads_.begin());
}

int TExtensionDirectory::IndexOfExtension(std::string_view extension, bool lock)
{
    TLockIf guard(lock_, lock);
    const int i = FindInsertIndex(extension);
    // The insert index may name a greater extension ("150" lands on "200" above), so equality is
    // checked too.
    return i >= 0 && heads_[i]->Extension == extension ? i : -1;
}

TExtensionDirectoryNode* TExtensionDirectory::FindByExtension(std::string_view extension, bool lock)
{
    TLockIf guard(lock_, lock);
    const int i = IndexOfExtension(extension, false);
    return i >= 0 ? heads_[i].get() : nullptr;
}

TExtensionDirectoryNode* TExtensionDirectory::FindByContact(std::string_view contactRef, bool lock)
{
    TLockIf guard(lock_, lock);
    return contacts_.FindObject(contactRef);
}

void TExtensionDirectory::RaiseChange(bool deleted, TExtensionDirectoryNode* node)
{
    common::FireEvent(OnChange, *this, deleted, node->Extension, node);
}

void TExtensionDirectory::AddNode(std::unique_ptr<TExtensionDirectoryNode> node, bool lock)
{
    if (!node) return;
    TLockIf guard(lock_, lock);
    TExtensionDirectoryNode* raw = node.get();
    const int i = FindInsertIndex(raw->Extension);
    if (i < 0) {
        heads_.push_back(std::move(node));
    } else if (heads_[i]->Extension != raw->Extension) {
        heads_.insert(heads_.begin() + i, std::move(node));
    } else {
        // A non-null Head marks a further entry; RemoveContact relies on it to choose which list
        // to search.
        raw->Head = heads_[i].get();
        heads_[i]->Further.push_back(std::move(node));
    }
    // Filed before the event, so a handler can already find the entry by its contact.
    contacts_.AddOrReplaceObject(raw->Contact_Unique_Ref, raw);
    RaiseChange(false, raw);
}

void TExtensionDirectory::SetContactExtension(std::string_view contactRef, std::string_view extension)
{
    std::scoped_lock guard(lock_);
    if (TExtensionDirectoryNode* existing = contacts_.FindObject(contactRef)) {
        if (existing->Extension == extension) return;
        RemoveContact(contactRef);
    }
    auto node = std::make_unique<TExtensionDirectoryNode>(contactRef);
    common::FireEvent(OnRequest, *this, node.get());
    // Set after OnRequest, so an extension written by a handler is overwritten and the sorted
    // position follows the caller's value.
    node->Extension = extension;
    AddNode(std::move(node), false);
}

void TExtensionDirectory::RemoveContact(std::string_view contactRef)
{
    std::scoped_lock guard(lock_);
    TExtensionDirectoryNode* node = contacts_.FindObject(contactRef);
    if (node == nullptr) return;

    if (TExtensionDirectoryNode* head = node->Head) {
        auto& further = head->Further;
        const auto it = std::find_if(further.begin(), further.end(), [node](const auto& f) { return f.get() == node; });
        if (it == further.end()) return;
        // Moved out before the erase, so the entry outlives its removal from both structures and
        // the handler gets a live pointer.
        std::unique_ptr<TExtensionDirectoryNode> removed = std::move(*it);
        further.erase(it);
        contacts_.DeleteObject(removed->Contact_Unique_Ref);
        RaiseChange(true, removed.get());
        return;  // freed here, after its event
    }

    const int index = IndexOfExtension(node->Extension, false);
    // Nothing is removed unless the head found by extension is the very entry the contact index
    // gave.
    if (index < 0 || heads_[index].get() != node) return;
    RemoveHeadAt(index);
}

void TExtensionDirectory::RemoveHeadAt(int index)
{
    TExtensionDirectoryNode* head = heads_[index].get();
    if (head->Further.empty()) {
        std::unique_ptr<TExtensionDirectoryNode> removed = std::move(heads_[index]);
        heads_.erase(heads_.begin() + index);
        contacts_.DeleteObject(removed->Contact_Unique_Ref);
        RaiseChange(true, removed.get());
        return;  // freed here, after its event
    }

    // The first further entry takes the head's place in content; the head
    // object stays, so links to it (the device's, the event handlers') hold.
    std::unique_ptr<TExtensionDirectoryNode> next = std::move(head->Further.front());
    // The remaining further entries keep a valid Head because the head object stays: a head for
    // contact A with further B and C becomes a head for B with further C.
    head->Further.erase(head->Further.begin());
    // Must come before the next line overwrites the reference, or the old contact would stay in
    // the index.
    contacts_.DeleteObject(head->Contact_Unique_Ref);
    head->Contact_Unique_Ref = next->Contact_Unique_Ref;
    head->Properties = next->Properties;
    // The head now stands for the further entry's contact: it takes that
    // contact's number record and presence link, and the removed contact's
    // status no longer names this entry. The entry about to be freed is left
    // with no status pointing at it.
    head->Number_Unique_Ref = next->Number_Unique_Ref;
    if (head->ContactStatus != nullptr) head->ContactStatus->LinkDirectoryEntry(nullptr);
    if (next->ContactStatus != nullptr) next->ContactStatus->LinkDirectoryEntry(head);
    contacts_.AddOrReplaceObject(head->Contact_Unique_Ref, head);
    next.reset();
    // Reported as a change, not a deletion, because the extension still has an entry; the handler
    // sees the new contact in it.
    RaiseChange(false, head);
}

void TExtensionDirectory::SetContactItem(std::string_view contactRef, std::string_view propertyRef,
                                         std::string_view itemRef, std::string_view data)
{
    std::scoped_lock guard(lock_);
    TExtensionDirectoryNode* node = contacts_.FindObject(contactRef);
    if (node == nullptr) return;
    if (TContactItemPair* pair = node->PropertyPair(propertyRef)) {
        pair->Contact_Item_Ref = itemRef;
        pair->Property_Data = data;
    }
    RaiseChange(false, node);
}

void TExtensionDirectory::ClearContactItem(std::string_view contactRef, std::string_view itemRef)
{
    std::scoped_lock guard(lock_);
    TExtensionDirectoryNode* node = contacts_.FindObject(contactRef);
    if (node == nullptr) return;
    // If pairs 2 and 4 both hold the reference, pair 4 is cleared and pair 2 stays, as index 2 is
    // tried last.
    for (int i : kClearOrder) {
        TContactItemPair& pair = node->Properties[i];
        if (pair.Contact_Item_Ref == itemRef) {
            pair = TContactItemPair{};
            break;
        }
    }
    RaiseChange(false, node);
}

void TExtensionDirectory::Clear()
{
    std::scoped_lock guard(lock_);
    // The index holds plain pointers, so it is emptied before the heads free the entries, further
    // ones included. No OnChange is raised.
    contacts_.ClearObjects();
    heads_.clear();
}

}  // namespace server
