// TQueuedElementList: a singly linked FIFO of TQueuedElement that owns its
// elements. Count may be read without the lock (for status reports); every
// change happens under the node lock of the connection that holds the list.
// Bytes counts the elements' bytes as they were when they joined, plus what
// AddBytes reports was appended to an element while in the list.
#pragma once

#include "common/TQueuedElement.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace common {

class TQueuedElementList {
public:
    TQueuedElementList() = default;
    TQueuedElementList(const TQueuedElementList&) = delete;
    TQueuedElementList& operator=(const TQueuedElementList&) = delete;
    ~TQueuedElementList() { Clear(); }

    TQueuedElement* Head() const { return head_; }
    TQueuedElement* Tail() const { return tail_; }
    uint32_t Count() const { return count_.load(std::memory_order_relaxed); }
    size_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
    // Bytes appended to an element already in the list.
    void AddBytes(size_t Added) { bytes_.store(Bytes() + Added, std::memory_order_relaxed); }
    bool IsEmpty() const { return head_ == nullptr; }

    // Takes the head; nullptr when the list is empty.
    std::unique_ptr<TQueuedElement> Pop();
    // Appends at the tail.
    void Push(std::unique_ptr<TQueuedElement> Element);
    // Puts an element back at the head.
    void PushFront(std::unique_ptr<TQueuedElement> Element);
    // Frees every element.
    void Clear();

private:
    TQueuedElement* head_ = nullptr;
    TQueuedElement* tail_ = nullptr;
    std::atomic<uint32_t> count_{0};
    std::atomic<size_t> bytes_{0};
};

}  // namespace common
