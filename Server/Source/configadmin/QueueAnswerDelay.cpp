/*
 * Works out one delay and stores it as the accept time of a live queue, cast to the class that its
 * type number names.
 */
#include "Server/Source/configadmin/QueueAnswerDelay.h"

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TServiceQueue.h"

namespace server {

bool ApplyAnswerDelay(TBaseQueue& live, int32_t own, const TICDStaticDetails& defaults)
{
    // Zero or a negative own value counts as unset. With own 0, MediaSet 3 gives 3 & 2 = 2 and so
    // the data delay, while MediaSet 1 gives 0 and so the voice default passed in.
    const auto delay = [&](int32_t voiceDefault) {
        if (own > 0) return own;
        return (live.MediaSet & 2) != 0 ? defaults.Data_Answer_Delay : voiceDefault;
    };
    // By the class the queue was made as (an agent queue is none of these).
    switch (live.QueueType) {
    case qtICD: static_cast<TICDQueue&>(live).DefAgentAcceptTime = delay(defaults.Answer_Delay); return true;
    case qtConsole:
        static_cast<TConsoleQueue&>(live).DefAgentAcceptTime = delay(defaults.Console_Answer_Delay);
        return true;
    case qtService:
        static_cast<TServiceQueue&>(live).DefAgentAcceptTime = delay(defaults.Console_Answer_Delay);
        return true;
    default: break;
    }
    return false;
}

}  // namespace server
