/*
 * Moves elements between unique_ptr holders outside and a chain of raw Next pointers inside: Push
 * and PushFront release ownership into the chain, Pop hands it back and Clear deletes what is
 * left. An empty list has both head_ and tail_ null, so each change at an end must keep the two in
 * step.
 */
#include "common/TQueuedElementList.h"

namespace common {

std::unique_ptr<TQueuedElement> TQueuedElementList::Pop()
{
    TQueuedElement* element = head_;
    if (element == nullptr) return nullptr;
    head_ = element->Next;
    if (head_ == nullptr) tail_ = nullptr;
    element->Next = nullptr;
    // A separate load and store is enough only because changes are serialised by the lock; two
    // writers at once could lose a count.
    count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    const size_t size = element->Size();
    // Stops at 0 instead of wrapping when the element grew unreported: 100 counted and a size of
    // 120 give 0.
    bytes_.store(Bytes() > size ? Bytes() - size : 0, std::memory_order_relaxed);
    return std::unique_ptr<TQueuedElement>(element);
}

void TQueuedElementList::Push(std::unique_ptr<TQueuedElement> Element)
{
    if (!Element) return;
    TQueuedElement* element = Element.release();
    element->Next = nullptr;
    if (tail_ == nullptr) {
        head_ = element;
    } else {
        tail_->Next = element;
    }
    tail_ = element;
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    AddBytes(element->Size());
}

void TQueuedElementList::PushFront(std::unique_ptr<TQueuedElement> Element)
{
    if (!Element) return;
    TQueuedElement* element = Element.release();
    element->Next = head_;
    head_ = element;
    if (tail_ == nullptr) tail_ = element;
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    AddBytes(element->Size());
}

void TQueuedElementList::Clear()
{
    TQueuedElement* element = head_;
    while (element != nullptr) {
        TQueuedElement* next = element->Next;
        delete element;
        element = next;
    }
    head_ = tail_ = nullptr;
    count_.store(0, std::memory_order_relaxed);
    bytes_.store(0, std::memory_order_relaxed);
}

}  // namespace common
