// TCallOrderFIFOList: the call order list that serves calls first come,
// first served: by queue time, or by priority and then queue time. Equal
// keys put a new call in front of the equal entry the halving search meets.
#pragma once

#include "Server/Source/routing/TCallOrderList.h"

namespace server {

class TCallOrderFIFOList : public TCallOrderList {
public:
    void AddByQueueTime(TICDCallItem* call) override;
    void AddByPriority(TICDCallItem* call) override;

private:
    // Halving search by queue time over [low, high]; the insertion index.
    int32_t TimePlace(TICDCallItem* call, int32_t low, int32_t high) const;
};

}  // namespace server
