// Construction, tracing, the small operations, the session gates and the
// reaction to a lost link.
#include "dirsync/engine/source/TExternalSource.h"

#include <optional>

#include "common/model/FormatHelpers.h"
#include "dirsync/engine/db/TICDDatabases.h"

namespace dirsync {

namespace {

// Names whose values InitSource replaces with "****" in its removal trace. The match is exact and
// case-sensitive, so a new secret property has to be added here before its value is kept out of
// that trace.
bool IsSecretProperty(std::string_view name) { return name == "PASSWORD" || name == "PASSTHROUGH_PASSWORD"; }

}  // namespace

std::string Supplied(std::string_view text) { return text == common::kNotSupplied ? std::string() : std::string(text); }

TExternalSource::TExternalSource(ISourceOwner* owner, uint8_t kind, TSourceHeader* header, TRuleFactory ruleFactory)
    : Owner(owner), SourceKind(kind), UserRules(*this, ruleFactory), DefaultRules(*this, ruleFactory)
{
    // The administration kind is never linked to a header, even when one is passed in. HeaderFlags
    // then gives empty flags for it, and InitSource finds nothing to purge.
    if (kind != skAdmin && header != nullptr) {
        FExtSourceHeader = header;
        header->Source = this;
    }
}

TExternalSource::~TExternalSource()
{
    // CurrentRule is a bare pointer, so it is reset before the lists are emptied and cannot
    // outlast a rule that they drop.
    CurrentRule = nullptr;
    UserRules.Clear();
    DefaultRules.Clear();
    // The back pointer is cleared only while it still names this source. Another source built on
    // the same header has already overwritten it, and that newer link must survive this
    // destructor.
    if (FExtSourceHeader != nullptr && FExtSourceHeader->Source == this) FExtSourceHeader->Source = nullptr;
}

TExternalSource::THeaderFlags TExternalSource::HeaderFlags() const
{
    THeaderFlags flags;
    if (FExtSourceHeader == nullptr) return flags;
    TSourceConfiguration* config = Owner != nullptr ? Owner->StaticConfig() : nullptr;
    // The optional keeps the guard alive until the function returns. A guard declared inside the
    // `if` below would be released before the flags are copied. Without a configuration the flags
    // are read with no lock held.
    std::optional<THeldList> held;
    if (config != nullptr) held.emplace(config->SourceHeaders);
    flags.Active = FExtSourceHeader->Source_Active.str();
    flags.DataAccess = FExtSourceHeader->Source_Data_Access.str();
    flags.Marked = FExtSourceHeader->Marked;
    return flags;
}

void TExternalSource::CreateConfigDetails()
{
    switch (SourceKind) {
        case skLDAP:
        case skDVNH: ExtConfigDetails = std::make_unique<TLDAPConfigDetails>(); break;
        case skZelk: ExtConfigDetails = std::make_unique<TZelkConfigDetails>(); break;
        // Assigning or resetting drops details made earlier. A kind that ends up here has none,
        // and Initialize, Login and Logout then refuse it unless it is skAdmin.
        default: ExtConfigDetails.reset(); break;
    }
}

// ---- tracing

bool TExternalSource::Traced(unsigned level) const
{
    if (Owner == nullptr) return false;
    const uint32_t packed = Owner->ExternalSourceLevel();
    // The option bit and the level share one packed value, with the level in the low 16 bits. For
    // 0x80002 the bit is set and the level is 2, so Traced(1) and Traced(2) hold and Traced(3)
    // does not.
    return (packed & 0x80000u) != 0 && (packed & 0xFFFFu) >= level;
}

bool TExternalSource::SessionTraced() const
{
    // ConnectionOption() is false without an Owner, so Owner is dereferenced only when there is
    // one. A value of 0x100004 lacks bit 0x80000, so Traced(1) fails, yet the session lines are
    // still written because the connection option is on at level 4.
    return Traced(1) || (ConnectionOption() && (Owner->ExternalSourceLevel() & 0xFFFFu) >= 4);
}

bool TExternalSource::DriverDebugTraced() const
{
    if (Owner == nullptr) return false;
    const uint32_t packed = Owner->ExternalSourceLevel();
    // This switch does not depend on the 0x80000 option: 0x10001 turns the debug texts on while
    // Traced(1) stays false.
    return (packed & 0x10000u) != 0 && (packed & 0xFFFFu) >= 1;
}

bool TExternalSource::DriverErrorsTraced() const
{
    if (Owner == nullptr) return false;
    const uint32_t packed = Owner->ExternalSourceLevel();
    return (packed & 0x20000u) != 0 && (packed & 0xFFFFu) >= 1;
}

bool TExternalSource::ConnectionOption() const
{
    return Owner != nullptr && (Owner->ExternalSourceLevel() & 0x100000u) != 0;
}

void TExternalSource::TraceLine(const std::vector<std::string>& fields)
{
    if (!OnSourceTrace) return;
    std::string line;
    // Each field brings its own trailing comma, so the description can be appended last without a
    // separator test. Fields Login and Host:h with description D give "Login","Host:h","D".
    for (const auto& f : fields) line += "\"" + f + "\",";
    std::string description;
    // ReturnSourceLog belongs to the derived kind and may throw. The line is still written then,
    // with an empty description.
    try {
        description = ReturnSourceLog();
    } catch (...) {
    }
    line += "\"" + description + "\"";
    OnSourceTrace(this, line);
}

void TExternalSource::TraceLineJoined(const std::vector<std::string>& fields)
{
    if (!OnSourceTrace) return;
    std::string line;
    // The closing quote of the last field is left off so that the description can run into it.
    // Fields A and B with description D give "A","BD".
    for (size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "\"" : "\",\"") + fields[i];
    // With no fields the loop opens no quote, so it is opened here to pair with the one that
    // closes the line.
    if (fields.empty()) line += '"';
    std::string description;
    try {
        description = ReturnSourceLog();
    } catch (...) {
    }
    line += description + "\"";
    OnSourceTrace(this, line);
}

void TExternalSource::RaiseSourceWarning(const std::string& priority, std::initializer_list<std::string> fields)
{
    if (!OnSourceWarning) return;
    std::string text;
    // An empty text marks the first field. Even a blank field adds two quotes, so each later field
    // gets its comma.
    for (const auto& f : fields) text += (text.empty() ? "\"" : ",\"") + f + "\"";
    OnSourceWarning(this, priority, text);
}

void TExternalSource::Trace(unsigned level, std::initializer_list<std::string> fields)
{
    // The level is tested only after the caller has built the fields, so calls made inside the
    // argument list run even when nothing is traced.
    if (Traced(level)) TraceLine(std::vector<std::string>(fields));
}

void TExternalSource::ReportException(const std::string& routine, const std::string& context, const std::exception& e)
{
    if (!OnSourceException) return;
    std::string description;
    // This runs inside catch handlers. A second exception from the description is swallowed here
    // so that the first one is still reported.
    try {
        description = ReturnSourceLog();
    } catch (...) {
    }
    OnSourceException(this, routine, context, e.what(), description);
}

// ---- small operations

common::TDateTime TExternalSource::Now() const { return Owner != nullptr ? Owner->Clock().Now() : common::Now(); }

std::unique_ptr<TTimerEventItem> TExternalSource::NewEvent(TTimerEventType type) const
{
    return std::make_unique<TTimerEventItem>(type, Now());
}

TTimerEventItem* TExternalSource::AddTimerEvent(TTimerEventType type, std::unique_ptr<TTimerEventItem>&& event,
                                                common::TDateTime due)
{
    try {
        if (!event) {
            event = NewEvent(type);
            // `due` counts only for an event made here. A supplied event keeps the time it already
            // carries, whatever the caller passes as `due`.
            event->REventTDS = due;
        }
        // Taken before the move, which leaves `event` empty. The pointer returned owns nothing:
        // the handler has the event by then, and the pointer is good only as long as the handler's
        // side keeps it.
        TTimerEventItem* raw = event.get();
        // Nothing has been moved yet at this point, so the event stays in the caller's pointer, or
        // in the temporary made from nullptr, and is freed when that goes.
        if (!OnTimerEvent) return nullptr;  // freed here: nobody would run it
        OnTimerEvent(this, std::move(event));
        return raw;
    } catch (const std::exception& e) {
        ReportException("AddTimerEvent.Base", "REventType:" + Name(type), e);
        return nullptr;
    }
}

bool TExternalSource::AddTransaction(int32_t identifier, TTimerEventType type, std::unique_ptr<TTransactionNode> node)
{
    try {
        // `identifier` and `type` shape only a node made here, which expires after 30 seconds. A
        // supplied node keeps its own identifier, type and expiry.
        if (!node) node = std::make_unique<TTransactionNode>(identifier, type, IncMilliSeconds(Now(), 30000));
        // The node was taken by value, so returning without a handler frees it.
        if (!OnTransaction) return false;
        OnTransaction(this, std::move(node));
        return true;
    } catch (const std::exception& e) {
        ReportException("AddTransaction.Base", "IID:" + std::to_string(identifier) + ", ReqType:" + Name(type), e);
        return false;
    }
}

// ---- link queries

bool TExternalSource::Get_IsCTLinkActive()
{
    try {
        // An exception while asking the owner is reported and counts as a link that is down, as in
        // the two queries below.
        return Owner != nullptr && Owner->CTLinkActive();
    } catch (const std::exception& e) {
        ReportException("Get_IsCTLinkActive.Base", "", e);
        return false;
    }
}

bool TExternalSource::Get_IsOfflineLinkActive()
{
    try {
        // The offline path needs both databases. With the configuration link down, the dynamic one
        // is not asked.
        return Owner != nullptr && Owner->StaticDBLinkActive() && Owner->DynamicDBLinkActive();
    } catch (const std::exception& e) {
        ReportException("Get_IsOfflineLinkActive.Base", "", e);
        return false;
    }
}

bool TExternalSource::Get_IsOfflineStaticLinkActive()
{
    try {
        return Owner != nullptr && Owner->StaticDBLinkActive();
    } catch (const std::exception& e) {
        ReportException("Get_IsOfflineStaticLinkActive.Base", "", e);
        return false;
    }
}

TSynchronizationMode TExternalSource::GetSynchMode()
{
    // Without an owner the mode is smOnline, which makes LinkLossStatus treat a lost sltCTLink as
    // a failure.
    return Owner != nullptr ? Owner->SynchronizationMode() : smOnline;
}

// ---- session gates

bool TExternalSource::Initialize(TTimerEventItem&)
{
    try {
        if (Owner != nullptr && Owner->ServerStopping()) {
            Trace(2, {"Initialize.Failed", "Ext Server Stopping"});
            return false;
        }
        // The administration kind has neither details nor a header, so it passes this check and
        // the next one.
        if (SourceKind != skAdmin && !ExtConfigDetails) {
            Trace(2, {"Initialize.Failed", "ExtConfigDetails is Nil"});
            return false;
        }
        // Only a stored "N" refuses. An empty flag, as a source without a header has, passes.
        if (SourceKind != skAdmin && HeaderFlags().Active == "N") {
            Trace(2, {"Initialize.Failed", "Source is Disabled"});
            return false;
        }
        // Only ssConnected refuses. A source left in ssInitializing or ssConnecting by an earlier
        // attempt may start again.
        if (SS == ssConnected) {
            Trace(2, {"Initialize.Failed", "Already Connected"});
            return false;
        }
        // Set after the last check, so a refused call leaves the session state as it was.
        SS = ssInitializing;
        if (SessionTraced()) {
            std::vector<std::string> f{"Initialize"};
            if (auto* d = Details()) {
                f.push_back("Host:" + d->HostName);
                f.push_back("Port:" + std::to_string(d->HostPort));
                f.push_back("UserDN:" + d->UserDN);
                f.push_back("Password:****");
                f.push_back("SearchTimeOut:" + std::to_string(d->SearchTimeout));
                f.push_back("ContentType:" + d->ContentType);
            }
            if (ConnectionOption()) f.push_back("ConnRetCnt:" + std::to_string(ConnRetCnt));
            TraceLine(f);
        }
        return true;
    } catch (const std::exception& e) {
        ReportException("Initialize.Base", "", e);
        return false;
    }
}

// Opens no connection itself: it checks, moves the state to ssConnecting and traces. It makes the
// checks of Initialize except the one for a stopping server.
bool TExternalSource::Login(TTimerEventItem&)
{
    try {
        if (SourceKind != skAdmin && !ExtConfigDetails) {
            Trace(2, {"Login.Failed", "ExtConfigDetails is Nil"});
            return false;
        }
        if (SourceKind != skAdmin && HeaderFlags().Active == "N") {
            Trace(2, {"Login.Failed", "Source is Disabled"});
            return false;
        }
        if (SS == ssConnected) {
            Trace(2, {"Login.Failed", "Already Connected"});
            return false;
        }
        SS = ssConnecting;
        if (SessionTraced()) {
            std::vector<std::string> f{"Login"};
            if (auto* d = Details()) {
                f.push_back("Host:" + d->HostName);
                f.push_back("UserDN:" + d->UserDN);
                f.push_back("Password:****");
            }
            if (ConnectionOption()) f.push_back("ConnRetCnt:" + std::to_string(ConnRetCnt));
            TraceLine(f);
        }
        return true;
    } catch (const std::exception& e) {
        ReportException("Login.Base", "", e);
        return false;
    }
}

bool TExternalSource::Logout(TTimerEventItem& event)
{
    try {
        if (SourceKind != skAdmin && !ExtConfigDetails) {
            Trace(2, {"Logout.Failed", "ExtConfigDetails is Nil"});
            return false;
        }
        // Done before the ssDisconnected test, so a scheduled start is withdrawn even when the
        // session is already down and the call answers false.
        if (ScheduledEvent != nullptr) {
            if (Owner != nullptr) Owner->TimerEvents().Remove(ScheduledEvent);
            // The timer list owns the event, so the pointer must not be kept once the event is
            // removed.
            ScheduledEvent = nullptr;
            Trace(2, {"Logout", "Scheduling Trigger Purged"});
        }
        if (SS == ssDisconnected) {
            Trace(2, {"Logout.Failed", "Already Disconnected"});
            return false;
        }
        SS = ssDisconnecting;
        // Reason 8 replaces whatever completion status was there; other reasons keep it, and the
        // trace below shows the result.
        if (event.Reason == 8) SynchCompletionStatus = scsConfigChange;
        if (SessionTraced()) {
            std::vector<std::string> f{"Logout"};
            // The administration kind gets this far without details, hence the null tests.
            f.push_back("Host:" + (Details() ? Details()->HostName : std::string()));
            f.push_back("UserDN:" + (Details() ? Details()->UserDN : std::string()));
            f.push_back("Reason:" + std::to_string(event.Reason));
            f.push_back("SynchCompletionStatus:" + std::to_string(SynchCompletionStatus));
            if (ConnectionOption()) f.push_back("ConnRetCnt:" + std::to_string(ConnRetCnt));
            TraceLine(f);
        }
        return true;
    } catch (const std::exception& e) {
        ReportException("Logout.Base", "", e);
        return false;
    }
}

bool TExternalSource::InitSource()
{
    try {
        if (Owner != nullptr && Owner->ServerStopping()) {
            Trace(2, {"InitSource.Failed", "Ext Server Stopping"});
            return false;
        }
        if (SS == ssConnected) {
            Trace(2, {"InitSource.Failed", "Already Connected"});
            return false;
        }
        Trace(1, {"InitSource.Base", "SynchCompletionStatus:" + std::to_string(SynchCompletionStatus)});
        // The rules are dropped ahead of the header check, so they are gone even when a marked
        // header makes this call return false.
        CurrentRule = nullptr;
        UserRules.Clear();
        DefaultRules.Clear();
        TSourceHeader* h = FExtSourceHeader;
        // The link marks every header before it sends the configuration again and keeps those that
        // arrive, so one still marked was not sent. The source is destroyed through a queued
        // event, because deleting it here would destroy the object whose method is running.
        if (h != nullptr && h->Marked) {
            Trace(2, {"InitSource.Base", "SourceHeader", "Removed", "SD:" + h->Source_Description.str(),
                      "SDA:" + h->Source_Data_Access.str(), "SA:" + h->Source_Active.str(),
                      "ST:" + h->Source_Type.str()});
            AddTimerEvent(mteDestroySource, nullptr, Now());
            return false;
        }
        if (h != nullptr) {
            // Each walk advances only past an entry that stays, so the last
            // entry is examined too. The entry at hand is removed by its
            // position: a stored key that differs from the one its fields
            // make can neither leave it in place nor stop the walk.
            THeldList g(h->Properties);
            // With A, B (marked) and C, A moves i to 1, B is deleted and C slides into position 1.
            // C is examined next, and the walk ends at i = 2 with a count of 2.
            for (int i = 0; i < h->Properties.Count();) {
                TSourceProperty* p = h->Properties.GetObjectAt(i);
                if (!p->Marked) {
                    ++i;
                    continue;
                }
                // Traced before the deletion, since `p` must not be used after DeleteAt.
                Trace(2, {"InitSource.Base", "SourceProperty", "Removed", "SPName:" + p->Property_Name.str(),
                          "SPData:" + (IsSecretProperty(p->Property_Name.str()) ? std::string("****")
                                                                                 : p->Property_Data.str())});
                h->Properties.DeleteAt(i);
            }
        }
        if (h != nullptr) {
            // Each list is guarded in its own block, so the lock on one is released before the
            // next is taken.
            THeldList g(h->Mappings);
            for (int i = 0; i < h->Mappings.Count();) {
                TSourceMapping* m = h->Mappings.GetObjectAt(i);
                if (!m->Marked) {
                    ++i;
                    continue;
                }
                Trace(2, {"InitSource.Base", "SourceMapping", "Removed", "SMUR:" + m->Source_Mapping_Unique_Ref.str(),
                          "SP:" + m->Source_Property.str(), "DP:" + m->Destination_Property.str()});
                h->Mappings.DeleteAt(i);
            }
        }
        if (h != nullptr) {
            THeldList g(h->RuleHeaders);
            for (int i = 0; i < h->RuleHeaders.Count();) {
                TSourceRuleHeader* r = h->RuleHeaders.GetObjectAt(i);
                // A marked rule is removed whole; the `continue` skips the walks over its items
                // and groups.
                if (r->Marked) {
                    Trace(2, {"InitSource.Base", "SourceRule", "Removed", "SRUR:" + r->Source_Rule_Unique_Ref.str(),
                              "RN:" + r->Rule_Name.str(), "CT:" + r->Contact_Type.str()});
                    h->RuleHeaders.DeleteAt(i);
                    continue;
                }
                // Advanced before the inner walks, which work on `r` and no longer need i.
                ++i;
                // The items and groups of a rule are purged under the guard of RuleHeaders, still
                // held here; no guard of their own is taken.
                for (int j = 0; j < r->RuleItems.Count();) {
                    TSourceRuleItem* it = r->RuleItems.GetObjectAt(j);
                    if (!it->Marked) {
                        ++j;
                        continue;
                    }
                    Trace(2, {"InitSource.Base", "RuleItem", "Removed", "SRUR:" + r->Source_Rule_Unique_Ref.str(),
                              "PN:" + it->Property_Name.str(), "PD:" + it->Property_Value.str(),
                              "RO:" + it->Rule_Operator.str(), "RS:" + std::to_string(it->Rule_Seq)});
                    r->RuleItems.DeleteAt(j);
                }
                for (int j = 0; j < r->RuleGroups.Count();) {
                    TSourceRuleGroup* gr = r->RuleGroups.GetObjectAt(j);
                    if (!gr->Marked) {
                        ++j;
                        continue;
                    }
                    Trace(2, {"InitSource.Base", "RuleGroup", "Removed", "SRUR:" + r->Source_Rule_Unique_Ref.str(),
                              "DGUR:" + gr->Directory_Group_Unique_Ref.str(),
                              "MR:" + std::to_string(gr->Max_Records)});
                    r->RuleGroups.DeleteAt(j);
                }
            }
        }
        // The derived kind sets itself up only now, with the marked entries gone and the list
        // guards released. If it throws, the call answers false but the entries stay removed.
        InitializeSource();
        return true;
    } catch (const std::exception& e) {
        ReportException("InitSource.Base", "", e);
        return false;
    }
}

TSynchCompletionStatus TExternalSource::LinkLossStatus(TSessionLinkType link)
{
    const TSynchronizationMode mode = GetSynchMode();
    // The configuration database is needed in every mode, so its loss is tested first and decides
    // alone.
    if (link == sltDBStaticLink) return scsDBStaticLinkFailure;
    if (link == sltCTLink && mode == smOnline) return scsCTLinkFailure;
    if (link == sltDBDynamicLink && mode == smOffline) return scsDBDynamicLinkFailure;
    // In smBoth the loss of one path is tolerated. With the dynamic database down but the CT link
    // up the result is scsUnknown; once the CT link is down as well it is
    // scsOfflineAndCTLinkFailure. A lost CT link in smOffline also ends as scsUnknown.
    if (mode == smBoth && !Get_IsCTLinkActive() && !Get_IsOfflineLinkActive()) return scsOfflineAndCTLinkFailure;
    return scsUnknown;
}

void TExternalSource::ProcessSessionLinkEvent(const TSessionLinkEvent& event)
{
    try {
        Trace(1, {"ProcessSessionLinkEvent", "SessionLinkType:" + Name(event.SessionLinkType),
                  "Status:" + YesNo(event.Status), "SynchMode:" + Name(GetSynchMode())});
        // Only a loss is acted on; a link that comes up is traced and nothing more.
        if (event.Status) return;
        const TSynchCompletionStatus status = LinkLossStatus(event.SessionLinkType);
        // scsUnknown means the current mode can do without this link, so a run goes on and a
        // scheduled start stays queued.
        if (status == scsUnknown) return;
        // A run in progress is ended through a queued event that carries the reason and status,
        // not in the middle of this call.
        if (ESSt == essSynchState) {
            auto e = NewEvent(mteEndSynch);
            e->REventSubType = tesServerDown;
            e->Reason = 2;
            e->SynchCompletionStatus = status;
            AddTimerEvent(mteEndSynch, std::move(e), Now());
        } else if (ScheduledEvent != nullptr) {
            // With no run in progress, the start that is still waiting is withdrawn, since a link
            // it needs is down.
            if (Owner != nullptr) Owner->TimerEvents().Remove(ScheduledEvent);
            ScheduledEvent = nullptr;
        }
    } catch (const std::exception& e) {
        ReportException("ProcessSessionLinkEvent.Base", "", e);
    }
}

}  // namespace dirsync
