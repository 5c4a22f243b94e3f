// TOwnedList: objects in the order they were added, owned by the list: Clear,
// DeleteAt and the destructor free them; Extract and ExtractAt hand one back
// without freeing it. The base of the small ordered lists of the data model
// (call data packets, column assignments, realtime statistics records, record
// parameters). Not thread-safe: the owner guards it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace server {

template <class T>
class TOwnedList {
public:
    TOwnedList() = default;
    TOwnedList(const TOwnedList&) = delete;
    TOwnedList& operator=(const TOwnedList&) = delete;
    ~TOwnedList() { Clear(); }

    int Count() const { return static_cast<int>(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }
    // The object at an index; nullptr when out of range.
    T* Items(int index) const { return InRange(index) ? items_[static_cast<size_t>(index)].get() : nullptr; }
    // The index of the object, or -1.
    int IndexOf(const T* item) const
    {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].get() == item) return static_cast<int>(i);
        }
        return -1;
    }

    // Appends an object, which the list owns from then on; returns it
    // (nullptr for an empty holder, which is not added).
    T* Add(std::unique_ptr<T> item)
    {
        if (!item) return nullptr;
        items_.push_back(std::move(item));
        return items_.back().get();
    }
    // Frees the object at an index; out of range changes nothing.
    void DeleteAt(int index)
    {
        if (InRange(index)) items_.erase(items_.begin() + index);
    }
    // Takes the object at an index out without freeing it; empty when out of range.
    std::unique_ptr<T> ExtractAt(int index)
    {
        if (!InRange(index)) return nullptr;
        std::unique_ptr<T> out = std::move(items_[static_cast<size_t>(index)]);
        items_.erase(items_.begin() + index);
        return out;
    }
    // Takes the object out without freeing it; empty when absent.
    std::unique_ptr<T> Extract(const T* item) { return ExtractAt(IndexOf(item)); }
    // Frees every object.
    void Clear() { items_.clear(); }
    // Moves every object of `other`, in order, to the end of this list.
    void TakeAll(TOwnedList& other)
    {
        if (&other == this) return;
        if (items_.empty()) {
            items_.swap(other.items_);
        } else {
            for (auto& item : other.items_) items_.push_back(std::move(item));
        }
        other.items_.clear();
    }

private:
    bool InRange(int index) const { return index >= 0 && index < Count(); }

    std::vector<std::unique_ptr<T>> items_;
};

}  // namespace server
