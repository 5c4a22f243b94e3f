// TSocketOfflineList: the offline send queue of a TCP link: complete frames
// (prefix and payload) waiting until the socket can take more data, oldest
// first. Owns its frames. Not thread-safe: the owner's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace common {

class TSocketOfflineList {
public:
    using TFrame = std::vector<uint8_t>;

    // Appends a frame at the end.
    void Add(TFrame Frame) { frames_.push_back(std::move(Frame)); }
    // Puts a frame (or the unsent rest of one) back at the head.
    void PushFront(TFrame Frame) { frames_.push_front(std::move(Frame)); }
    // Takes the first frame; false when the queue is empty.
    bool Pop(TFrame& Frame)
    {
        if (frames_.empty()) return false;
        Frame = std::move(frames_.front());
        frames_.pop_front();
        return true;
    }
    // Frees every frame.
    void Clear() { frames_.clear(); }

    size_t Count() const { return frames_.size(); }
    bool IsEmpty() const { return frames_.empty(); }

private:
    std::deque<TFrame> frames_;
};

}  // namespace common
