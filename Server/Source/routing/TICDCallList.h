// TICDCallList: call items in order of creation. The environment has two:
// the calls seen at the CT link and the system calls it makes itself. Owns
// its items (destroying the list frees them). Routing thread or routing lock
// only; fires no events.
#pragma once

#include <cstdint>

#include "Server/Source/routing/TICDCallItem.h"
#include "common/TDLList.h"

namespace server {

class TICDEnvironment;

class TICDCallList : public common::TDLList {
public:
    explicit TICDCallList(TICDEnvironment& environment) : Environment(environment) {}
    ~TICDCallList() { ClearCalls(); }

    TICDEnvironment& Environment;

    // A new item for the CT call identifier, linked at the tail; its
    // records' call index is the identifier until the index proper is given.
    TICDCallItem* AddCall(int32_t callId);
    // Links an item that is in no list at the tail and takes ownership.
    void AddItem(TICDCallItem* item);
    // The first item from the head with that CallID; nullptr for -1.
    TICDCallItem* FindCall(int32_t callId) const;
    // True when this very item is in the list (compared by address only).
    bool ContainsItem(const TICDCallItem* item) const;
    // Unlinks the item; the caller owns it then.
    void RemoveCall(TICDCallItem* item);
    // Unlinks and frees every item.
    void ClearCalls();

    TICDCallItem* First() const { return static_cast<TICDCallItem*>(Head()); }
    static TICDCallItem* NextOf(const TICDCallItem* item) { return static_cast<TICDCallItem*>(item->Next()); }
};

}  // namespace server
