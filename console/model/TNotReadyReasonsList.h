// TNotReadyReasonsList: the not-ready reasons the server sent (reference and
// description each), owned. Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

struct TNotReadyReason {
    std::string Reference;
    std::string Description;
};

class TNotReadyReasonsList {
public:
    void Add(TNotReadyReason reason) { reasons_.push_back(std::move(reason)); }
    int Count() const { return static_cast<int>(reasons_.size()); }
    const TNotReadyReason& Items(int index) const { return reasons_.at(static_cast<size_t>(index)); }
    void Clear() { reasons_.clear(); }
    void SetDescription(int index, std::string description)
    {
        reasons_.at(static_cast<size_t>(index)).Description = std::move(description);
    }
    void Delete(int index) { reasons_.erase(reasons_.begin() + index); }
    // Index of the reason with exactly this reference, -1 if none.
    int IndexOfReason(std::string_view reference) const
    {
        for (size_t i = 0; i < reasons_.size(); ++i) {
            if (reasons_[i].Reference == reference) return static_cast<int>(i);
        }
        return -1;
    }

private:
    std::vector<TNotReadyReason> reasons_;
};

}  // namespace console
