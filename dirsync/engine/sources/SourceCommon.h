// Pieces the directory source kinds (the LDAP source and the PBX source)
// share: the same step written once, with the same trace and warning texts.
#pragma once

#include <memory>
#include <string>

#include "dirsync/engine/pbx/TQuarnZelk.h"
#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

// Holds the source's lock for a call into its session or PBX client.
class TSourceLock {
public:
    explicit TSourceLock(TExternalSource& source) : source_(source) { source_.Lock(); }
    ~TSourceLock() { source_.Unlock(); }
    TSourceLock(const TSourceLock&) = delete;
    TSourceLock& operator=(const TSourceLock&) = delete;

private:
    TExternalSource& source_;
};

// The session state that the result `code` of an initialisation, a login
// or a logout leaves, with the count of failed connection attempts.
void SetSessionState(TExternalSource& source, TTimerEventType type, int32_t code);

// After a logout: the session event, counted down only when a login counted
// it up, and the next start `delayMs` from now (the source's set-up again
// after a change of its configuration).
void RestartAfterLogout(TExternalSource& source, bool& loggedIn, int32_t delayMs);

// A run's step goes ahead: the server is not stopping and the session is
// connected (else the run is over: traced).
bool SynchStepAllowed(TExternalSource& source);

// The source's unique reference; empty without a header.
std::string SourceUniqueRef(const TExternalSource& source);

// The source's state as its error lines show it ("SS:...","DC:n").
std::string DirectorySourceLog(TExternalSource& source);

// A rule that could not be turned into a query: traced and warned about.
// `header` null: the default rule.
void RejectRule(TExternalSource& source, const TSourceRuleHeader* header, const std::string& reason);

// The contact being checked: it stays first in the page until it is done.
TICDContactHeader* CurrentContact(TExternalSource& source);

// Takes the contact being checked out of the page and sends it with
// `record` (null: the contact is gone from the directory).
void SynchCurrentContact(TExternalSource& source, TSynchRecordMode mode, std::unique_ptr<TSourceRecord> record,
                         TTimerEventItem& event);

// The "PrepareRule" trace of a validation query, with the contact's refs;
// `joined`: the source's description follows the last field directly.
void TracePrepareRule(TExternalSource& source, const std::string& query, const TICDContactHeader& contact,
                      bool joined);

// The follow-up of a failed step: `event`'s data, tag and the error `code`,
// due `delayMs` from now.
void QueueFailureFollowUp(TExternalSource& source, const TTimerEventItem& event, int32_t code, TTimerEventType type,
                          TTimerEventSubType subType, int32_t delayMs, int32_t completionStatus);

// The PBX client's debug and error texts as the source's trace lines.
void BindZelkTraces(TExternalSource& source, TQuarnZelk& client);

}  // namespace dirsync
