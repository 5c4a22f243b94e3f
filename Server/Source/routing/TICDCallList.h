// TICDCallList: call items in order of creation. The environment has two:
// the calls seen at the CT link and the system calls it makes itself. Owns
// its items (destroying the list frees them). Routing thread or routing lock
// only; fires no events.
//
// The items are found by call identifier through a hash index kept with the
// list: the list alone links and unlinks its items (the base list's own
// operations are hidden), an item changes its identifier through SetCallID,
// and an item freed while linked leaves the index from its destructor.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "Server/Source/routing/TICDCallItem.h"
#include "common/TDLList.h"

namespace server {

class TICDEnvironment;

class TICDCallList : private common::TDLList {
public:
    explicit TICDCallList(TICDEnvironment& environment) : Environment(environment) {}
    ~TICDCallList() { ClearCalls(); }

    TICDEnvironment& Environment;

    // A new item for the CT call identifier, linked at the tail; its
    // records' call index is the identifier until the index proper is given.
    TICDCallItem* AddCall(int32_t callId);
    // Links an item that is in no list at the tail and takes ownership; an
    // item linked already is left as it is.
    void AddItem(TICDCallItem* item);
    // The first item from the head with that CallID; nullptr for -1.
    TICDCallItem* FindCall(int32_t callId) const;
    // True when this very item is in the list (compared by address only).
    bool ContainsItem(const TICDCallItem* item) const;
    // True when this very item is in the list with that CallID: looked up
    // in the index by address, so a freed item is never read.
    bool ContainsItemWithId(const TICDCallItem* item, int32_t callId) const;
    // Unlinks the item; the caller owns it then.
    void RemoveCall(TICDCallItem* item);
    // Unlinks and frees every item.
    void ClearCalls();
    // Gives the item another call identifier; an item in a list, and each of
    // its connections in its device's list, is found by the new one from
    // then on. The one way to change an item's CallID.
    static void SetCallID(TICDCallItem* item, int32_t callId);
    // True when the index holds exactly the linked items under their
    // CallIDs (a walk of the whole list: for checks and tests).
    bool IndexMatchesList() const;

    using common::TDLList::Count;
    using common::TDLList::IsEmpty;
    TICDCallItem* First() const { return static_cast<TICDCallItem*>(Head()); }
    static TICDCallItem* NextOf(const TICDCallItem* item) { return static_cast<TICDCallItem*>(item->Next()); }

private:
    friend class TICDCallItem;
    void Index(TICDCallItem* item);
    void Unindex(TICDCallItem* item);

    // CallID -> the linked items with it; an item's place in the list is its
    // link sequence number, as items are only ever linked at the tail.
    std::unordered_multimap<int32_t, TICDCallItem*> index_;
    uint64_t nextSequence_ = 0;
};

}  // namespace server
