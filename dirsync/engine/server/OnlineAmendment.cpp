/*
 * Turns a change in a source's cached configuration into what the running source must do about it.
 * Each public method traces the change, updates the cached objects or compiled rules where the
 * change calls for it, and then uses Active, Synchronising and LoggedIn to decide whether a run
 * must end or a session must log out. These reactions are not carried out on the spot: EndSynch
 * and Post give the source timer events due now, and the work happens when those are executed. All
 * state lives in the source, so an instance can be made for a single call.
 */
#include "dirsync/engine/server/OnlineAmendment.h"

#include <set>

#include "common/model/FormatHelpers.h"

namespace dirsync {

namespace {

// The settings of the session: a change logs the source out (or ends its run).
const std::set<std::string, std::less<>> kSessionProperties = {
    "HOST_NAME",          "HOST_PORT",          "USER_DN",
    "PASSWORD",           "PASSTHROUGH_HOST_NAME", "PASSTHROUGH_HOST_PORT",
    "PASSTHROUGH_USER_DN", "PASSTHROUGH_PASSWORD", "PASSTHROUGH_SSL",
    "SSL",                "MONITOR_NOTIFICATIONS", "PLATFORM",
    "SEARCH_TIMEOUT",     "SEARCH_MAX_RETRIES", "SEARCH_RETRY_DELAY",
    "PAGE_SIZE",          "OBJECT_CLASS",       "UNIQUE_PROPERTY",
    "PASSTHROUGH_SEARCH_TIMEOUT", "PROTOCOL_VERSION"};

// Values of these two properties are traced as ****. A further secret property has to be named
// here to keep its value out of the trace.
bool IsSecret(std::string_view name) { return name == "PASSWORD" || name == "PASSTHROUGH_PASSWORD"; }

}  // namespace

bool TOnlineAmendment::Active() const
{
    return source_.HeaderFlags().Active == "Y";
}

bool TOnlineAmendment::Synchronising() const { return source_.ESSt == essSynchState; }

// Relies on the order of the session states: everything from ssInitializing up to ssConnected
// counts, so a session that is still being set up is logged out as well and does not carry on with
// the old settings.
bool TOnlineAmendment::LoggedIn() const { return source_.SS >= ssInitializing && source_.SS <= ssConnected; }

// Clears the way for a new reaction: nothing queued under the old configuration may run after it.
// ScheduledEvent points at an event in that queue, so it is nulled in the same step; otherwise a
// later schedule change would try to remove an event that no longer exists.
void TOnlineAmendment::RemoveEvents()
{
    if (source_.Owner != nullptr) source_.Owner->TimerEvents().RemoveSourceEvents(&source_);
    source_.ScheduledEvent = nullptr;  // it went with the source's events
}

// Queues one step due now and leaves the source's other events in place. A caller that needs an
// empty queue calls RemoveEvents first, as OnlineAmendSourceAll does.
void TOnlineAmendment::Post(TTimerEventType type, int32_t reason)
{
    auto e = source_.NewEvent(type);
    e->Reason = reason;
    source_.AddTimerEvent(type, std::move(e), source_.Now());
}

// Ends the run through an event marked scsConfigChange. RemoveEvents must come before
// AddTimerEvent: in the other order it would delete the mteEndSynch event just queued and the run
// would go on.
void TOnlineAmendment::EndSynch(int32_t reason)
{
    RemoveEvents();
    auto e = source_.NewEvent(mteEndSynch);
    e->REventSubType = tesServerDown;
    e->SynchCompletionStatus = scsConfigChange;
    e->Reason = reason;
    source_.AddTimerEvent(mteEndSynch, std::move(e), source_.Now());
}

// Gives the text of the compiled rule, not of the cached header, and an empty string when no rule
// is compiled for it. Calling it before and after a change therefore shows in the trace whether
// the query really changed.
std::string TOnlineAmendment::RuleQuery(const TSourceRuleHeader& rule) const
{
    const TSourceRule* compiled = source_.UserRules.FindRule(rule.Source_Rule_Unique_Ref.str());
    return compiled != nullptr ? compiled->Text : std::string();
}

void TOnlineAmendment::OnlineAmendSourceProperty(TSourceProperty& property, TUpdateType change)
{
    try {
        const std::string name = property.Property_Name.str();
        source_.Trace(2, {"OnlineAmendSourceProperty", "SUR:" + property.Source_Unique_Ref.str(), "PN:" + name,
                          "PD:" + (IsSecret(name) ? std::string("****") : property.Property_Data.str()),
                          "UpdateType:" + Name(change)});
        // A change type of utNone, or one ordered after it, leaves the property, the session and
        // the schedule untouched.
        if (change >= utNone) return;
        // The session and the schedule react only when the source's own copy took the change; a
        // false result ends the handling here.
        if (!source_.UpdateRTExtSourceProperty(&property, change)) return;
        if (kSessionProperties.count(name) != 0) {
            // These two settings also shape the rules and the mappings, so those are brought up to
            // date first. This happens for an inactive source too, since the Active test below
            // guards only the run and the session.
            if (name == "OBJECT_CLASS") source_.RecompileSourceRules();
            if (name == "UNIQUE_PROPERTY") source_.UpdateRTExtSourceMapping(change);
            if (Active()) {
                // Only one of the two events is posted. A new PAGE_SIZE during a run queues
                // mteEndSynch, the same change on a connected but idle source queues mteLogout,
                // and on a disconnected source it queues nothing.
                if (Synchronising())
                    EndSynch(-1);
                else if (LoggedIn())
                    Post(mteLogout);
            }
            return;
        }
        if (name == "SCHEDULE_TYPE" || name == "SCHEDULE_DURATION" || name == "SCHEDULE_START") {
            // The pending scheduled run is taken out before ScheduleSynch makes a new one, so the
            // old time does not fire as well. The pointer is used for the removal first and nulled
            // afterwards.
            if (source_.ScheduledEvent != nullptr) {
                if (source_.Owner != nullptr) source_.Owner->TimerEvents().Remove(source_.ScheduledEvent);
                source_.ScheduledEvent = nullptr;
            }
            source_.ScheduleSynch();
        }
    } catch (const std::exception& e) {
        source_.ReportException("OnlineAmendSourceProperty.Base", "", e);
    }
}

// A deleted mapping leaves the cached header for every source kind, but only an skZelk source goes
// on to update its runtime mapping, recompile its rules and end a run. The trace comes first
// because it reads the mapping, which the delete may free.
void TOnlineAmendment::OnlineAmendSourceMapping(TSourceMapping& mapping, TUpdateType change)
{
    try {
        source_.Trace(2, {"OnlineAmendSourceMapping", "SUR:" + mapping.Source_Unique_Ref.str(),
                          "SMUR:" + mapping.Source_Mapping_Unique_Ref.str(), "ST:" + mapping.Source_Table.str(),
                          "SP:" + mapping.Source_Property.str(), "DT:" + mapping.Destination_Table.str(),
                          "DP:" + mapping.Destination_Property.str(), "UpdateType:" + Name(change)});
        if (change == utDelete && source_.FExtSourceHeader != nullptr)
            source_.FExtSourceHeader->Mappings.DeleteObject(mapping.Source_Mapping_Unique_Ref.str());
        // `mapping` may be gone from here on.
        if (source_.SourceKind != skZelk) return;
        if (!source_.UpdateRTExtSourceMapping(change)) return;
        source_.RecompileSourceRules();
        if (Active() && Synchronising()) EndSynch(-1);
    } catch (const std::exception& e) {
        source_.ReportException("OnlineAmendSourceMapping.Base", "", e);
    }
}

void TOnlineAmendment::OnlineAmendSourceRuleHeader(TSourceRuleHeader& rule, TUpdateType change)
{
    try {
        // Copied because the delete branch still needs the reference for its last trace, after
        // DeleteObject has removed the header that `rule` refers to.
        const std::string ref = rule.Source_Rule_Unique_Ref.str();
        source_.Trace(2, {"OnlineAmendSourceRuleHeader", "SUR:" + rule.Source_Unique_Ref.str(), "RUR:" + ref,
                          "RName:" + rule.Rule_Name.str(), "CType:" + rule.Contact_Type.str(),
                          "BLF Ind:" + rule.BLF_Ind.str(), "UpdateType:" + Name(change)});
        source_.Trace(2, {"OnlineAmendSourceRuleHeader", "CurrentRuleQuery:" + RuleQuery(rule)});
        if (change == utDelete) {
            // Works from the inside out: the items and groups, then the compiled rule that was
            // added from this header, and the header itself last. `rule` must not be used after
            // its DeleteObject.
            rule.RuleItems.ClearObjects();
            rule.RuleGroups.ClearObjects();
            source_.UserRules.RemoveRule(ref);
            if (source_.FExtSourceHeader != nullptr) source_.FExtSourceHeader->RuleHeaders.DeleteObject(ref);
            source_.Trace(2, {"OnlineAmendSourceRuleHeader", "SourceRule", "Removed", "RUR:" + ref});
        } else if (change == utInsert || change == utUpdate) {
            // AddRule runs only when no compiled rule has this reference, so a repeated insert
            // does not add the rule twice. The "Added" line appears only when AddRule returned a
            // rule.
            if (source_.UserRules.FindRule(ref) == nullptr && source_.UserRules.AddRule(&rule, 1) != nullptr)
                source_.Trace(2, {"OnlineAmendSourceRuleHeader", "SourceRule", "Added", "RUR:" + ref,
                                  "RN:" + rule.Rule_Name.str(), "CT:" + rule.Contact_Type.str(),
                                  "BLFInd:" + rule.BLF_Ind.str(), "RICount:" + std::to_string(rule.RuleItems.Count()),
                                  "RDGCount:" + std::to_string(rule.RuleGroups.Count())});
            source_.Trace(2, {"OnlineAmendSourceRuleHeader", "NewRuleQuery:" + RuleQuery(rule)});
        } else {
            return;
        }
        // Reached after a delete, insert or update; the branch above has already returned for
        // other change types, so those never end a run.
        if (Active() && Synchronising()) EndSynch(-1);
    } catch (const std::exception& e) {
        source_.ReportException("OnlineAmendSourceRuleHeader.Base", "", e);
    }
}

void TOnlineAmendment::OnlineAmendSourceRuleItem(TSourceRuleItem& item, TUpdateType change)
{
    try {
        source_.Trace(2, {"OnlineAmendSourceRuleItem", "SUR:" + item.Source_Unique_Ref.str(),
                          "RUR:" + item.Source_Rule_Unique_Ref.str(), "RSeq:" + std::to_string(item.Rule_Seq),
                          "PropertyName:" + item.Property_Name.str(), "PropertyData:" + item.Property_Value.str(),
                          "RuleOpertor:" + item.Rule_Operator.str(), "UpdateType:" + Name(change)});
        // The item is only a part of a rule, so its header is looked up by reference. Without a
        // cached header there is no rule to rebuild, and a run under way continues.
        TSourceRuleHeader* rule = source_.FExtSourceHeader != nullptr
                                      ? source_.FExtSourceHeader->RuleHeaders.FindObject(item.Source_Rule_Unique_Ref.str())
                                      : nullptr;
        if (rule == nullptr) {
            source_.Trace(2, {"OnlineAmendSourceRuleItem", "SourceRuleHeader=nil"});
            return;
        }
        source_.Trace(2, {"OnlineAmendSourceRuleItem", "CurrentRuleQuery:" + RuleQuery(*rule)});
        TSourceRule* compiled = source_.UserRules.FindRule(rule->Source_Rule_Unique_Ref.str());
        bool rebuilt = false;
        if (change == utDelete) {
            // Must match the key under which the item is listed: both references padded to nine
            // characters, then the sequence without padding. References 12 and 7 with sequence 3
            // give a key of 19 characters, with the 7 at the tenth position and the 3 at the end.
            const std::string key = common::PadRight(item.Source_Unique_Ref.str(), 9, ' ') +
                                    common::PadRight(item.Source_Rule_Unique_Ref.str(), 9, ' ') +
                                    std::to_string(item.Rule_Seq);
            rule->RuleItems.DeleteObject(key);  // `item` is gone from here on
        }
        // ApplyRule comes after the deletion so that the rule is rebuilt from a list that no
        // longer holds the item. If the rule was never compiled, `rebuilt` stays false and the run
        // is not ended.
        if ((change == utDelete || change == utInsert || change == utUpdate) && compiled != nullptr) {
            compiled->ApplyRule();
            rebuilt = true;
        }
        source_.Trace(2, {"OnlineAmendSourceRuleItem", "NewRuleQuery:" + RuleQuery(*rule)});
        if (rebuilt && Active() && Synchronising()) EndSynch(-1);
    } catch (const std::exception& e) {
        source_.ReportException("OnlineAmendSourceRuleItem.Base", "", e);
    }
}

void TOnlineAmendment::OnlineAmendSourceRuleGroup(TSourceRuleGroup& group, TUpdateType change)
{
    try {
        source_.Trace(2, {"OnlineAmendSourceRuleGroup", "SUR:" + group.Source_Unique_Ref.str(),
                          "RUR:" + group.Source_Rule_Unique_Ref.str(), "DGUR:" + group.Directory_Group_Unique_Ref.str(),
                          "MaxRecords:" + std::to_string(group.Max_Records), "UpdateType:" + Name(change)});
        // An insert or update counts as a change straight away, while a delete counts only if the
        // link was really found and removed. A repeated delete therefore does not end a run for
        // nothing.
        bool changed = change == utInsert || change == utUpdate;
        if (change == utDelete && source_.FExtSourceHeader != nullptr) {
            if (TSourceRuleHeader* rule =
                    source_.FExtSourceHeader->RuleHeaders.FindObject(group.Source_Rule_Unique_Ref.str())) {
                // All three parts are padded here, unlike the item key with its bare sequence, so
                // references of up to nine characters always give a key of 27.
                const std::string key = common::PadRight(group.Source_Unique_Ref.str(), 9, ' ') +
                                        common::PadRight(group.Source_Rule_Unique_Ref.str(), 9, ' ') +
                                        common::PadRight(group.Directory_Group_Unique_Ref.str(), 9, ' ');
                changed = rule->RuleGroups.DeleteObject(key);  // `group` is gone when true
            }
        }
        if (changed && Active() && Synchronising()) EndSynch(-1);
    } catch (const std::exception& e) {
        source_.ReportException("OnlineAmendSourceRuleGroup.Base", "", e);
    }
}

// Changes no cached data: for a deleted group the server has already taken the links out of this
// source's rules. What remains is to end a run that started with the old links.
void TOnlineAmendment::OnlineAmendDirectoryGroupDetails(TDirectoryGroupDetails& group, TUpdateType change)
{
    try {
        source_.Trace(2, {"OnlineAmendDirectoryGroupDetails", "DGUR:" + group.Directory_Group_Unique_Ref.str(),
                          "DG Name:" + group.Directory_Group_Name.str(),
                          "DG desc:" + group.Directory_Group_Description.str(), "UpdateType:" + Name(change)});
        if (Active() && Synchronising()) EndSynch(-1);
    } catch (const std::exception& e) {
        source_.ReportException("OnlineAmendDirectoryGroupDetails.Base", "", e);
    }
}

void TOnlineAmendment::OnlineAmendSourceAll(TSourceHeader& header, TUpdateType change)
{
    try {
        source_.Trace(2, {"OnlineAmendSourceAll", "SUR:" + header.Source_Unique_Ref.str(),
                          "SD:" + header.Source_Description.str(), "SDA:" + header.Source_Data_Access.str(),
                          "SA:" + header.Source_Active.str(), "ST:" + header.Source_Type.str(),
                          "UpdateType:" + Name(change), "DeleteInd:" + YesNo(header.Marked)});
        // Done before the choice below, so that exactly one event of this source is queued
        // afterwards: the end of the run, the logout or the new start.
        RemoveEvents();
        if (header.Source_Active == "Y") {
            if (Synchronising()) {
                // A change of type utNone during a run also sets RerunCutRun, which records that
                // the run was cut short by the reload and not by a change to the source itself.
                if (change == utNone) source_.RerunCutRun = true;
                auto e = source_.NewEvent(mteEndSynch);
                e->REventSubType = tesServerDown;
                e->SynchCompletionStatus = scsConfigChange;
                e->Reason = 8;
                source_.AddTimerEvent(mteEndSynch, std::move(e), source_.Now());
            } else if (LoggedIn()) {
                Post(mteLogout, 8);
            } else {
                Post(mteInitSource);
            }
        } else {
            Post(mteInitSource);
        }
    } catch (const std::exception& e) {
        source_.ReportException("OnlineAmendSourceAll.Base", "", e);
    }
}

void TOnlineAmendment::OnlineAmendSourceHeader(TSourceHeader& header, TUpdateType change)
{
    try {
        if (!source_.ExtConfigDetails) {
            source_.Trace(2, {"OnlineAmendSourceHeader.Failed", "ExtConfigDetails is Nil"});
            return;
        }
        source_.Trace(2, {"OnlineAmendSourceHeader", "SUR:" + header.Source_Unique_Ref.str(),
                          "SourceType:" + header.Source_Type.str(), "SourceActive:" + header.Source_Active.str(),
                          "UpdateType:" + Name(change), "DI:" + YesNo(header.Marked)});
        // Two cases stop the source: an update that leaves it inactive, and the deletion of one
        // that is still marked active. Deleting a source whose flag is "N" falls through to
        // mteInitSource at the end.
        const bool stop = (change == utUpdate && header.Source_Active == "N") ||
                          (change == utDelete && header.Source_Active == "Y");
        if (stop) {
            // Also needed when neither branch below applies: a source that is neither
            // synchronising nor logged in gets no new event, but its queued logins or scheduled
            // runs still have to go.
            RemoveEvents();
            if (Synchronising())
                EndSynch(change == utDelete ? 8 : -1);
            else if (LoggedIn())
                Post(mteLogout, change == utDelete ? 8 : -1);
            return;
        }
        // An update of an active source starts a session only when there is none. If one is
        // already open or being set up, nothing is posted and it continues.
        if (change == utUpdate && header.Source_Active == "Y" && !LoggedIn())
            Post(mteInitialize);
        else if (change == utDelete)
            Post(mteInitSource);
    } catch (const std::exception& e) {
        source_.ReportException("OnlineAmendSourceHeader.Base", "", e);
    }
}

}  // namespace dirsync
