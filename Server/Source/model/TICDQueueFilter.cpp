/*
 * Frees a filter or a filter item and unhooks it from its partner, so either may go first.
 */
#include "Server/Source/model/TICDQueueFilter.h"

#include "Server/Source/model/CommonModel.h"

namespace server {

TICDQueueFilter::~TICDQueueFilter() { ClearBackLinks(Items, this, &TICDQueueFilterItem::Filter); }

TICDQueueFilterItem::~TICDQueueFilterItem()
{
    // A filter freed earlier has already cleared this pointer.
    if (Filter != nullptr) RemoveReference(Filter->Items, this);
}

}  // namespace server
