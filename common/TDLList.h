// Intrusive doubly linked list. Nodes are objects derived from TDLLNode; the
// list links and unlinks them but never creates or frees them: whoever
// created a node frees it, after unlinking it.
//
// A node remembers the list it is linked into, so that linking a node twice,
// unlinking a node of another list or anchoring on a foreign node is refused
// instead of corrupting both lists.
//
// Not thread-safe: the owner guards the list with its own lock.
#pragma once

#include <cstdint>

namespace common {

class TDLList;

class TDLLNode {
public:
    TDLLNode() = default;
    TDLLNode(const TDLLNode&) = delete;
    TDLLNode& operator=(const TDLLNode&) = delete;
    // A node freed while still linked unlinks itself first, so the list is
    // never left pointing at freed memory.
    virtual ~TDLLNode();

    TDLLNode* Next() const { return next_; }
    TDLLNode* Prev() const { return prev_; }
    bool IsLinked() const { return list_ != nullptr; }

private:
    friend class TDLList;
    TDLLNode* next_ = nullptr;
    TDLLNode* prev_ = nullptr;
    TDLList* list_ = nullptr;
};

class TDLList {
public:
    // Positions of AddNode.
    static constexpr int AddAtHead = 0;
    static constexpr int AddAtTail = 1;
    static constexpr int AddAfterAnchor = 2;

    TDLList() = default;
    TDLList(const TDLList&) = delete;
    TDLList& operator=(const TDLList&) = delete;
    ~TDLList() { Clear(); }

    TDLLNode* Head() const { return head_; }
    TDLLNode* Tail() const { return tail_; }
    int32_t Count() const { return count_; }
    bool IsEmpty() const { return head_ == nullptr; }

    // Links `node` after `anchor`, or at the head when `anchor` is nil.
    // False (nothing changed) when the node is already linked or the anchor
    // is not in this list.
    bool InsertAfter(TDLLNode* anchor, TDLLNode* node);
    // Position 0 links at the head, 1 at the tail, 2 after `anchor`; any
    // other position does nothing (false).
    bool AddNode(TDLLNode* anchor, TDLLNode* node, int position);
    // Unlinks `node` and clears its links; false when it is not in this list.
    bool RemoveNode(TDLLNode* node);
    // RemoveNode(node) then InsertAfter(anchor, node). False (nothing changed)
    // when the node is not in this list, the anchor is the node itself or the
    // anchor is in no list or another one.
    bool MoveAfter(TDLLNode* anchor, TDLLNode* node);
    // Unlinks every node from the head on; frees none.
    void Clear();

private:
    TDLLNode* head_ = nullptr;
    TDLLNode* tail_ = nullptr;
    int32_t count_ = 0;
};

}  // namespace common
