// The running source's reaction to a change of its cached configuration:
// store it only, rebuild rule queries, end the running synchronisation, log
// the source out, re-initialise it or reschedule it. The external server
// applies it to every source whose kind does not amend itself.
#pragma once

#include "dirsync/engine/server/SourceSteps.h"
#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

class TOnlineAmendment : public IOnlineAmendment {
public:
    explicit TOnlineAmendment(TExternalSource& source) : source_(source) {}

    void OnlineAmendSourceHeader(TSourceHeader& header, TUpdateType change) override;
    void OnlineAmendSourceMapping(TSourceMapping& mapping, TUpdateType change) override;
    void OnlineAmendSourceProperty(TSourceProperty& property, TUpdateType change) override;
    void OnlineAmendSourceRuleHeader(TSourceRuleHeader& rule, TUpdateType change) override;
    void OnlineAmendSourceRuleGroup(TSourceRuleGroup& group, TUpdateType change) override;
    void OnlineAmendSourceRuleItem(TSourceRuleItem& item, TUpdateType change) override;
    void OnlineAmendSourceAll(TSourceHeader& header, TUpdateType change) override;
    void OnlineAmendDirectoryGroupDetails(TDirectoryGroupDetails& group, TUpdateType change) override;

private:
    bool Active() const;
    bool Synchronising() const;
    bool LoggedIn() const;
    void RemoveEvents();
    void EndSynch(int32_t reason);
    void Post(TTimerEventType type, int32_t reason = -1);
    std::string RuleQuery(const TSourceRuleHeader& rule) const;

    TExternalSource& source_;
};

}  // namespace dirsync
