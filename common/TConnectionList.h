// TConnectionList: the connection nodes of the raw-socket server in one state
// (active or disabled), in the order they entered it. It knows its server and
// owns the nodes still linked when it is cleared with DestroyAll or
// destroyed. Guarded by the server's ListLock.
#pragma once

#include "common/TConnectionNode.h"
#include "common/TDLList.h"

namespace common {

class TGenericIPServer;

class TConnectionList : public TDLList {
public:
    explicit TConnectionList(TGenericIPServer& Server) : Server(Server) {}
    ~TConnectionList() { DestroyAll(); }

    TGenericIPServer& Server;

    TConnectionNode* First() const { return static_cast<TConnectionNode*>(Head()); }
    static TConnectionNode* After(const TConnectionNode* Node)
    {
        return static_cast<TConnectionNode*>(Node->Next());
    }

    // Unlinks and frees every node, from the head on.
    void DestroyAll()
    {
        while (TConnectionNode* node = First()) {
            RemoveNode(node);
            delete node;
        }
    }
};

}  // namespace common
