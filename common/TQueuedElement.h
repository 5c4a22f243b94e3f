// TQueuedElement: one buffer of bytes queued on a connection of the raw-socket
// server, outgoing (one or more framed messages packed together) or incoming
// (one complete message, or the bytes of a message still being cut).
//
// Bytes are appended at the end and consumed from the front. Consuming only
// moves a start offset, so cutting many messages off the front of one receive
// or sending the rest of a partly sent element copies nothing; the consumed
// front is given back when bytes are appended again.
//
// An outgoing element may instead hold bytes shared with elements of other
// connections (one message framed once and sent to many): they are never
// changed, and an element that must change them (append, cut) copies what
// it still holds first.
//
// Not thread-safe: the node lock of the connection guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace common {

class TQueuedElement {
public:
    TQueuedElement() = default;
    TQueuedElement(const TQueuedElement&) = delete;
    TQueuedElement& operator=(const TQueuedElement&) = delete;

    // A disposable element holds only messages that may be lost.
    bool Disposable = false;
    // The following element of the list that holds this one.
    TQueuedElement* Next = nullptr;

    // Bytes held (not yet consumed). Bytes() for writing copies shared
    // bytes first; reading them needs no copy.
    size_t Size() const { return (shared_ ? shared_->size() : data_.size()) - begin_; }
    uint8_t* Bytes()
    {
        Unshare();
        return data_.data() + begin_;
    }
    const uint8_t* Bytes() const { return (shared_ ? shared_->data() : data_.data()) + begin_; }

    // Holds Shared (all of it) in place of its own bytes.
    void Share(std::shared_ptr<const std::vector<uint8_t>> Shared);
    bool IsShared() const { return shared_ != nullptr; }

    // The held bytes as a stream to append to (the consumed front is dropped
    // first). Appending may throw std::bad_alloc.
    std::vector<uint8_t>& Stream();
    // Appends Count bytes.
    void Write(const void* Buffer, size_t Count);
    // Adds Count bytes of room at the end and returns where they start; the
    // room counts as held until Truncate gives back what was not filled.
    uint8_t* Grow(size_t Count);
    // Cuts the held bytes to the first Count (no effect when Count >= Size()).
    void Truncate(size_t Count);
    // Removes Count bytes from the front (all of them when Count >= Size()).
    void Consume(size_t Count);

    // Bytes reserved at present, for memory accounting.
    size_t Capacity() const { return data_.capacity(); }

private:
    // Copies shared bytes still held into the element's own.
    void Unshare();

    std::vector<uint8_t> data_;
    std::shared_ptr<const std::vector<uint8_t>> shared_;
    size_t begin_ = 0;
};

}  // namespace common
