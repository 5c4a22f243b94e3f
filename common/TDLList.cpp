/*
 * Keeps the links of an intrusive doubly linked list consistent. InsertAfter does the linking and
 * RemoveNode the unlinking of one node; AddNode and MoveAfter choose or check an anchor and go
 * through them, while Clear resets the whole chain in one pass. Between calls head_ and tail_ are
 * both null or both set.
 */
#include "common/TDLList.h"

namespace common {

TDLLNode::~TDLLNode()
{
    if (list_ != nullptr) list_->RemoveNode(this);
}

bool TDLList::InsertAfter(TDLLNode* anchor, TDLLNode* node)
{
    if (node == nullptr || node->list_ != nullptr) return false;
    if (anchor != nullptr && anchor->list_ != this) return false;
    if (anchor == nullptr) {
        node->next_ = head_;
        node->prev_ = nullptr;
        head_ = node;
    } else {
        node->next_ = anchor->next_;
        node->prev_ = anchor;
        anchor->next_ = node;
    }
    // No successor means the node is the new tail, so the first node of an empty list becomes head
    // and tail at once.
    if (node->next_ == nullptr) {
        tail_ = node;
    } else {
        node->next_->prev_ = node;
    }
    node->list_ = this;
    ++count_;
    return true;
}

bool TDLList::AddNode(TDLLNode* anchor, TDLLNode* node, int position)
{
    switch (position) {
    case AddAtHead: return InsertAfter(nullptr, node);
    case AddAtTail: return InsertAfter(tail_, node);
    case AddAfterAnchor: return InsertAfter(anchor, node);
    default: return false;
    }
}

bool TDLList::RemoveNode(TDLLNode* node)
{
    if (node == nullptr || node->list_ != this) return false;
    if (node == head_) {
        head_ = node->next_;
    } else {
        node->prev_->next_ = node->next_;
    }
    if (node == tail_) {
        tail_ = node->prev_;
    } else {
        node->next_->prev_ = node->prev_;
    }
    node->next_ = nullptr;
    node->prev_ = nullptr;
    node->list_ = nullptr;
    --count_;
    return true;
}

bool TDLList::MoveAfter(TDLLNode* anchor, TDLLNode* node)
{
    if (node == nullptr || node->list_ != this || anchor == node) return false;
    if (anchor != nullptr && anchor->list_ != this) return false;
    // Unlinking clears node->list_, without which InsertAfter would refuse the node.
    RemoveNode(node);
    return InsertAfter(anchor, node);
}

void TDLList::Clear()
{
    TDLLNode* node = head_;
    while (node != nullptr) {
        // Read before the links are cleared, or the walk would end after one node.
        TDLLNode* next = node->next_;
        node->next_ = nullptr;
        node->prev_ = nullptr;
        node->list_ = nullptr;
        node = next;
    }
    head_ = nullptr;
    tail_ = nullptr;
    count_ = 0;
}

}  // namespace common
