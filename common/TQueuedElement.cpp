/*
 * Keeps the bytes either in the element's own vector or in a shared block, with begin_ marking the
 * first unconsumed byte of whichever is in use. Methods that edit the content call Unshare first,
 * while Consume only moves begin_ or lets go of everything.
 */
#include "common/TQueuedElement.h"

#include <algorithm>
#include <cstring>

namespace common {

void TQueuedElement::Share(std::shared_ptr<const std::vector<uint8_t>> Shared)
{
    data_.clear();
    begin_ = 0;
    shared_ = std::move(Shared);
}

void TQueuedElement::Unshare()
{
    if (!shared_) return;
    // Copied before shared_ is let go, so a failed allocation leaves the element as it was.
    data_.assign(shared_->begin() + static_cast<std::ptrdiff_t>(begin_), shared_->end());
    begin_ = 0;
    shared_.reset();
}

std::vector<uint8_t>& TQueuedElement::Stream()
{
    Unshare();
    if (begin_ > 0) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
    }
    return data_;
}

void TQueuedElement::Write(const void* Buffer, size_t Count)
{
    if (Count == 0) return;
    std::memcpy(Grow(Count), Buffer, Count);
}

uint8_t* TQueuedElement::Grow(size_t Count)
{
    std::vector<uint8_t>& stream = Stream();
    const size_t held = stream.size();
    // Geometric growth, so that a message arriving in many small reads is
    // not copied once per read.
    if (held + Count > stream.capacity()) stream.reserve(std::max(held + Count, stream.capacity() * 2));
    stream.resize(held + Count);
    return stream.data() + held;
}

void TQueuedElement::Truncate(size_t Count)
{
    if (Count >= Size()) return;
    Unshare();
    // The consumed front is still in data_: with begin_ 10 and Count 5 the vector keeps 15 bytes.
    data_.resize(begin_ + Count);
}

void TQueuedElement::Consume(size_t Count)
{
    if (Count >= Size()) {
        data_.clear();
        shared_.reset();
        begin_ = 0;
    } else {
        begin_ += Count;
    }
}

}  // namespace common
