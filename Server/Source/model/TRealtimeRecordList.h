// TRealtimeRecordList: the base of the realtime statistics lists: records in
// the order they were added, owned by the list (Clear and the destructor free
// them). No lock of its own: the realtime state's lock guards it.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

namespace server {

template <class T>
class TRealtimeRecordList {
public:
    TRealtimeRecordList() = default;
    TRealtimeRecordList(const TRealtimeRecordList&) = delete;
    TRealtimeRecordList& operator=(const TRealtimeRecordList&) = delete;
    ~TRealtimeRecordList() { Clear(); }

    int Count() const { return static_cast<int>(items_.size()); }
    // The record at an index; nullptr when out of range.
    T* Items(int index) const
    {
        return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
    }
    int IndexOf(const T* item) const
    {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].get() == item) return static_cast<int>(i);
        }
        return -1;
    }
    // Appends a record, which the list owns from then on; returns it.
    T* Add(std::unique_ptr<T> item)
    {
        if (!item) return nullptr;
        items_.push_back(std::move(item));
        return items_.back().get();
    }
    // Frees every record.
    void Clear() { items_.clear(); }

protected:
    // Takes a record out without freeing it (the caller owns it); empty when absent.
    std::unique_ptr<T> Extract(const T* item)
    {
        const int index = IndexOf(item);
        if (index < 0) return nullptr;
        std::unique_ptr<T> out = std::move(items_[static_cast<size_t>(index)]);
        items_.erase(items_.begin() + index);
        return out;
    }

private:
    std::vector<std::unique_ptr<T>> items_;
};

}  // namespace server
