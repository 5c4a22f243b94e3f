// TZelk's writing operations: directory numbers created with defaults or as
// copies of the template's line 1, updated from it, removed one by one or by
// SQL, and the removal of this installation's stale devices with their
// lines. Every value enters the XML as text escaped by the XML writer and
// every SQL value as one quoted literal.
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include <pugixml.hpp>

#include "admin/devicesync/zelk/TZelk.h"
#include "admin/devicesync/zelk/ZelkText.h"
#include "common/platform/TDateTime.h"
#include "common/SQLText.h"

namespace admin {

namespace {

using zelk::text::Trim;
using zelk::text::Message;

// The identifiers as the statement lists them: each one quoted SQL literal,
// joined by commas.
std::string CommaText(const std::vector<std::string>* values)
{
    // A null pointer and an empty list both give an empty string, which RemoveBySql takes as
    // nothing to delete. The comma is put before a value only once the text has content, so two
    // values a and b become 'a','b' with no comma at either end.
    std::string text;
    if (values)
        for (const std::string& value : *values) text += (text.empty() ? "" : ",") + common::SQLQuoted(value);
    return text;
}

// The request body's writers: an element with its text, an element whose
// only attribute uuid holds the value, and the conditional forms.
void Text(pugi::xml_node parent, const char* name, const std::string& value)
{
    // The element is created for an empty value too; a caller that wants it left out must use one
    // of the conditional forms below. The node is passed by value but is only a handle in pugixml,
    // so the append reaches the caller's document.
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(value.c_str());
}

void Uuid(pugi::xml_node parent, const char* name, const std::string& value)
{
    // The attribute returned here is a temporary handle, and assigning to it still sets the value
    // inside the document.
    parent.append_child(name).append_attribute("uuid") = value.c_str();
}

// Only a truly empty value is left out; one made of spaces is still written. Use TextIfNotBlank
// where spaces count as no value.
void TextIfSet(pugi::xml_node parent, const char* name, const std::string& value)
{
    if (!value.empty()) Text(parent, name, value);
}

void TextIfNotBlank(pugi::xml_node parent, const char* name, const std::string& value)
{
    // Trimming serves the test alone; the value is written with its surrounding spaces intact.
    if (!Trim(value).empty()) Text(parent, name, value);
}

void UuidIfSet(pugi::xml_node parent, const char* name, const std::string& value)
{
    if (!value.empty()) Uuid(parent, name, value);
}

// A duration of "-1" (or any value with a minus) means "not set" and is
// left out; an empty one is sent as an empty element.
void Duration(pugi::xml_node group, const std::string& value)
{
    // The minus is looked for anywhere in the text, so "-1" and "5-10" are both dropped, while
    // "12" is written and "" gives an empty duration element.
    if (value.find('-') == std::string::npos) Text(group, "duration", value);
}

// One forward group. css: a uuid entry, or with byName an element
// callingSearchSpaceName; secondary and duration are written when given.
struct TForward {
    // The members point at strings owned elsewhere, here the fields of the line properties, so a
    // TForward must not outlive the object it was built from. Css and Destination are dereferenced
    // without a test and must be set; VoiceMail, Secondary and Duration may be null, which leaves
    // their element out.
    const char* Name;
    const std::string* VoiceMail;
    const std::string* Css;
    const std::string* Destination;
    const std::string* Secondary = nullptr;
    const std::string* Duration = nullptr;
};

void Forward(pugi::xml_node parent, const TForward& f, bool byName)
{
    // The order of the calls below is the order of the elements in the request: voice mail, search
    // space, secondary search space, destination, duration. Keep it when adding an element.
    pugi::xml_node group = parent.append_child(f.Name);
    if (f.VoiceMail) Text(group, "forwardToVoiceMail", *f.VoiceMail);
    // byName changes the main search space only; a secondary one would still go out as a uuid
    // entry. The one caller that passes true, Forwards5, gives no secondary.
    if (byName)
        Text(group, "callingSearchSpaceName", *f.Css);
    else
        Uuid(group, "callingSearchSpace", *f.Css);
    if (f.Secondary) Uuid(group, "secondaryCallingSearchSpace", *f.Secondary);
    Text(group, "destination", *f.Destination);
    if (f.Duration) Duration(group, *f.Duration);
}

// The forward groups of a template copy by form. v43: the 4.3 order
// (alternate party before the unregistered pair, no secondary search
// space); allDuration: whether the forward-all group has its duration.
void Forwards(pugi::xml_node n, const TCTIDeviceLineProps& t, bool v43, bool allDuration)
{
    // A null pointer here means the element is not written at all, which differs from an empty
    // value. The 4.3 add passes allDuration as false and so sends no forward-all duration, while
    // the 4.3 update and both 6x forms pass true.
    const TForward all{"callForwardAll", &t.callForwardAllForwardToVoiceMail, &t.callForwardAllCallingSearchSpace,
                       &t.callForwardAllDestination, v43 ? nullptr : &t.callForwardAllSecondaryCallingSearchSpace,
                       allDuration ? &t.callForwardAllDuration : nullptr};
    // These groups come in the same order in both forms. Entries that stop after the destination
    // leave Secondary and Duration at their null defaults, so of these groups only
    // callForwardNoAnswer can carry a duration.
    const TForward first[] = {
        {"callForwardBusy", &t.callForwardBusyForwardToVoiceMail, &t.callForwardBusyCallingSearchSpace,
         &t.callForwardBusyDestination},
        {"callForwardBusyInt", &t.callForwardBusyIntForwardToVoiceMail, &t.callForwardBusyIntCallingSearchSpace,
         &t.callForwardBusyIntDestination},
        {"callForwardNoAnswer", &t.callForwardNoAnswerForwardToVoiceMail, &t.callForwardNoAnswerCallingSearchSpace,
         &t.callForwardNoAnswerDestination, nullptr, &t.callForwardNoAnswerDuration},
        {"callForwardNoAnswerInt", &t.callForwardNoAnswerIntForwardToVoiceMail,
         &t.callForwardNoAnswerIntCallingSearchSpace, &t.callForwardNoAnswerIntDestination},
        {"callForwardNoCoverage", &t.callForwardNoCoverageForwardToVoiceMail,
         &t.callForwardNoCoverageCallingSearchSpace, &t.callForwardNoCoverageDestination},
        {"callForwardNoCoverageInt", &t.callForwardNoCoverageIntForwardToVoiceMail,
         &t.callForwardNoCoverageIntCallingSearchSpace, &t.callForwardNoCoverageIntDestination},
        {"callForwardOnFailure", &t.callForwardOnFailureForwardToVoiceMail, &t.callForwardOnFailureCallingSearchSpace,
         &t.callForwardOnFailureDestination},
    };
    // Kept apart from the array above because the alternate party group goes before this pair in
    // the 4.3 form and after it in the other.
    const TForward unregistered[] = {
        {"callForwardNotRegistered", &t.callForwardNotRegisteredForwardToVoiceMail,
         &t.callForwardNotRegisteredCallingSearchSpace, &t.callForwardNotRegisteredDestination},
        {"callForwardNotRegisteredInt", &t.callForwardNotRegisteredIntForwardToVoiceMail,
         &t.callForwardNotRegisteredIntCallingSearchSpace, &t.callForwardNotRegisteredIntDestination},
    };
    // There is no voice-mail setting for this group, so the null pointer keeps forwardToVoiceMail
    // out of it.
    const TForward alternate{"callForwardAlternateParty", nullptr, &t.callForwardAlternatePartyCallingSearchSpace,
                             &t.callForwardAlternatePartyDestination, nullptr, &t.callForwardAlternatePartyDuration};
    // The resulting order is forward-all, the fixed groups, then for 4.3 the alternate party and
    // the unregistered pair, otherwise the pair and then the alternate party. Exactly one of the
    // two alternate calls runs, so the group appears once.
    Forward(n, all, false);
    for (const TForward& f : first) Forward(n, f, false);
    if (v43) Forward(n, alternate, false);
    for (const TForward& f : unregistered) Forward(n, f, false);
    if (!v43) Forward(n, alternate, false);
}

// The AAR settings and the presence group, as the 6x and 4.3 copies write them.
void AarAndPresence(pugi::xml_node n, const TCTIDeviceLineProps& t)
{
    // The neighborhood name is dropped when it holds only spaces, whereas the values below are
    // dropped only when empty.
    TextIfNotBlank(n, "aarNeighborhoodName", t.aarNeighborhoodName);
    TextIfSet(n, "aarDestinationMask", t.aarDestinationMask);
    TextIfSet(n, "aarKeepCallHistory", t.aarKeepCallHistory);
    TextIfSet(n, "aarVoiceMailEnabled", t.aarVoiceMailEnabled);
    UuidIfSet(n, "presenceGroup", t.presenceGroup);
}

// Entries 26 to 31 of the 6x copy (v43: without the messaging profile
// name and with the hunt durations the other way round).
void SharedAndVoiceMail(pugi::xml_node n, const TCTIDeviceLineProps& t, bool v43)
{
    UuidIfSet(n, "shareLineAppearanceCSS", t.shareLineAppearanceCSS);
    TextIfSet(n, "shareLineAppearanceCSSName", t.sharedLineAppearanceCSSName);
    if (!v43) TextIfSet(n, "voiceMailProfileName", t.voiceMessagingProfileName);
    // The profile's name wins over its uuid when the template has both; with neither, no profile
    // element comes from this choice.
    if (!t.voiceMailProfileName.empty())
        Text(n, "voiceMailProfileName", t.voiceMailProfileName);
    else
        UuidIfSet(n, "voiceMailProfile", t.voiceMailProfile);
    if (v43) {
        TextIfNotBlank(n, "hrDuration", t.hrDuration);
        TextIfNotBlank(n, "hrInterval", t.hrInterval);
    } else {
        TextIfNotBlank(n, "hrInterval", t.hrInterval);
        TextIfNotBlank(n, "hrDuration", t.hrDuration);
    }
}

// The forward groups of the version 5 form: search spaces by name, the
// no-coverage and failure groups from their SQL columns.
void Forwards5(pugi::xml_node n, const TCTIDeviceLineProps& t)
{
    // Unlike the list in Forwards, this one has no unregistered pair, and it reads the no-coverage
    // groups from the pff fields and the failure group from the deviceFailure fields. A change to
    // the callForwardNoCoverage fields therefore has no effect on the version 5 requests.
    const TForward groups[] = {
        {"callForwardAll", &t.callForwardAllForwardToVoiceMail, &t.callForwardAllCallingSearchSpace,
         &t.callForwardAllDestination, nullptr, &t.callForwardAllDuration},
        {"callForwardBusy", &t.callForwardBusyForwardToVoiceMail, &t.callForwardBusyCallingSearchSpace,
         &t.callForwardBusyDestination},
        {"callForwardBusyInt", &t.callForwardBusyIntForwardToVoiceMail, &t.callForwardBusyIntCallingSearchSpace,
         &t.callForwardBusyIntDestination},
        {"callForwardNoAnswer", &t.callForwardNoAnswerForwardToVoiceMail, &t.callForwardNoAnswerCallingSearchSpace,
         &t.callForwardNoAnswerDestination, nullptr, &t.callForwardNoAnswerDuration},
        {"callForwardNoAnswerInt", &t.callForwardNoAnswerIntForwardToVoiceMail,
         &t.callForwardNoAnswerIntCallingSearchSpace, &t.callForwardNoAnswerIntDestination},
        {"callForwardNoCoverage", &t.pffForwardToVoiceMail, &t.pffCallingSearchSpace, &t.pffDestination},
        {"callForwardNoCoverageInt", &t.pffIntForwardToVoiceMail, &t.pffIntCallingSearchSpace, &t.pffIntDestination},
        {"callForwardOnFailure", &t.deviceFailureForwardToVoiceMail, &t.deviceFailureCallingSearchSpace,
         &t.deviceFailureDestination},
        {"callForwardAlternateParty", nullptr, &t.callForwardAlternatePartyCallingSearchSpace,
         &t.callForwardAlternatePartyDestination, nullptr, &t.callForwardAlternatePartyDuration},
    };
    // The true makes every search space here go out as callingSearchSpaceName, so the fields used
    // above must hold names when this form is sent, not uuids.
    for (const TForward& f : groups) Forward(n, f, true);
}

// The body of the version 5 add and update after the partition: the
// forwards and the line's own settings (the add also writes its
// call-forward-all search space clause).
void Version5Settings(pugi::xml_node n, const TCTIDeviceLineProps& t, bool withCfaClause)
{
    // Everything in this form is written unconditionally apart from the clause below and durations
    // with a minus, so a setting the template lacks goes out as an empty element rather than being
    // left out as in the 6x and 4.3 forms.
    Text(n, "aarNeighborhoodName", t.aarNeighborhoodName);
    Forwards5(n, t);
    Text(n, "autoAnswer", t.autoAnswer);
    Text(n, "networkHoldMOHAudioSourceId", t.networkHoldMOHAudioSourceId);
    Text(n, "userHoldMOHAudioSourceId", t.userHoldMOHAudioSourceId);
    // The clause has its place between the hold audio sources and the alerting name, which is why
    // it is a flag here and not a line appended by the add itself.
    if (withCfaClause) Text(n, "cfaCSSClause", t.cfaCSSClause);
    Text(n, "alertingName", t.alertingName);
    Text(n, "shareLineAppearanceCSSName", t.sharedLineAppearanceCSSName);
    Text(n, "voiceMailProfileName", t.voiceMessagingProfileName);
    Text(n, "patternPrecedence", t.patternPrecedence);
    Text(n, "releaseCause", t.releaseCause);
}

// For label UpdateDirectoryNumberFromDevice, number 1001 and partition Internal this gives
// "TZelk.UpdateDirectoryNumberFromDevice .. Updating Directory Number:1001, Route
// Partition:Internal".
std::string UpdateLineTrace(const std::string& label, const std::string& directoryNumber,
                            const std::string& partitionName)
{
    return "TZelk." + label + " .. Updating Directory Number:" + directoryNumber + ", Route Partition:" + partitionName;
}

// Stands in for the template when none has been loaded, so the request builders can take a
// reference and need no null test. The static object lives until the program ends, which keeps the
// returned reference valid.
const TCTIDeviceLineProps& EmptyLine()
{
    static const TCTIDeviceLineProps empty;
    return empty;
}

}  // namespace

std::string TZelk::LineDescription(const std::string& directoryNumber) const
{
    // With local address 001122334455 and number 1001 the result is "QSD-001122334455-1001". The
    // add requests write it; the update requests send no description and so do not touch it.
    return "QSD-" + localMACAddress_ + "-" + directoryNumber;
}

// Posts one request and keeps the reply in lastReply_, replacing that of the request before. The
// reply is handed back as it came, without being searched for a SOAP fault, so that is left to the
// caller.
std::string TZelk::Send(const std::string& label, const std::string& envelope)
{
    Debug("TZelk." + label + " .. EXECUTING Zelk Command:");
    // Traced before the post, so the request is on record even when the post fails.
    Debug(envelope);
    lastReply_ = PostRequest(envelope);
    return lastReply_;
}

// Shared frame of the template-based adds and updates: it writes the trace line, lets the callback
// build the envelope from the template line and posts the result. The callback runs inside
// Guarded, so an exception while building the request is raised there as well as one from the
// post.
std::string TZelk::SendLineRequest(const std::string& label, const std::string& trace,
                                   const std::function<std::string(const TCTIDeviceLineProps&)>& envelope)
{
    return Guarded("TZelk." + label, [&]() -> std::string {
        Debug(trace);
        // Without a template line the request is still sent, built from default properties.
        return Send(label, envelope(templateLine_ ? *templateLine_ : EmptyLine()));
    });
}

// --- directory numbers -------------------------------------------------------

std::string TZelk::CreateDefaultDirectoryNumber(const std::string& directoryNumber)
{
    const std::string label = "CreateDefaultDirectoryNumber";
    return Guarded("TZelk." + label, [&]() -> std::string {
        Debug("TZelk.CreateDefaultDirectoryNumber .. Creating Default Directory Number:" + directoryNumber);
        // Uses nothing from the template: the usage is fixed and callForwardAll is sent as an
        // empty element without the groups a copied line gets.
        return Send(label, common::SoapEnvelope("addLine", [&](pugi::xml_node request) {
                        pugi::xml_node n = request.append_child("newLine");
                        Text(n, "pattern", directoryNumber);
                        Text(n, "description", LineDescription(directoryNumber));
                        Text(n, "usage", "Conference");
                        Text(n, "callForwardAll", "");
                    }));
    });
}

// A new line as a copy of the template's line 1: the forms from version 4.3
// on and from 6 on differ only in the forwards, the ASCII alerting name and
// the shared-line and voice-mail values.
std::string TZelk::AddLineFromTemplate(const std::string& label, const std::string& directoryNumber, bool v43)
{
    const std::string trace = "TZelk." + label + " .. Creating Directory Number:" + directoryNumber;
    return SendLineRequest(label, trace, [&](const TCTIDeviceLineProps& t) {
        return common::SoapEnvelope("addLine", [&](pugi::xml_node request) {
            pugi::xml_node n = request.append_child("newLine");
            Text(n, "pattern", directoryNumber);
            Text(n, "description", LineDescription(directoryNumber));
            Text(n, "usage", t.usage);
            // The partition name decides whether a partition is sent at all. If it is blank,
            // nothing is written even when the uuid is set; if it is given, the uuid is preferred
            // and the name is used only when there is no uuid.
            if (!Trim(t.routePartitionName).empty()) {
                if (!t.routePartition.empty())
                    Uuid(n, "routePartition", t.routePartition);
                else
                    Text(n, "routePartitionName", t.routePartitionName);
            }
            AarAndPresence(n, t);
            // The last argument turns the forward-all duration off for 4.3, where the update form
            // does send it.
            Forwards(n, t, v43, !v43);
            Text(n, "networkHoldMOHAudioSourceId", t.networkHoldMOHAudioSourceId);
            Text(n, "userHoldMOHAudioSourceId", t.userHoldMOHAudioSourceId);
            // Only the adds write this clause; none of the three updates sends it.
            TextIfSet(n, "cfaCSSClause", t.cfaCSSClause);
            Text(n, "alertingName", t.alertingName);
            if (!v43) Text(n, "asciiAlertingName", t.asciiAlertingName);
            SharedAndVoiceMail(n, t, v43);
        });
    });
}

std::string TZelk::CreateDirectorNumberFromDevice6x(const std::string& directoryNumber)
{
    // The label has no 6x in it, so in the trace this call looks the same as the version 5 add,
    // which uses the same label.
    return AddLineFromTemplate("CreateDirectorNumberFromDevice", directoryNumber, false);
}

std::string TZelk::CreateDirectorNumberFromDevice43(const std::string& directoryNumber)
{
    return AddLineFromTemplate("CreateDirectorNumberFromDevice43", directoryNumber, true);
}

// The version 5 form of the copy: the partition goes by name and is written even when blank, and
// the rest comes from Version5Settings including the call-forward-all clause.
std::string TZelk::CreateDirectorNumberFromDevice(const std::string& directoryNumber)
{
    const std::string trace = "TZelk.CreateDirectorNumberFromDevice .. Creating Directory Number:" + directoryNumber;
    return SendLineRequest("CreateDirectorNumberFromDevice", trace, [&](const TCTIDeviceLineProps& t) {
        return common::SoapEnvelope("addLine", [&](pugi::xml_node request) {
            pugi::xml_node n = request.append_child("newLine");
            Text(n, "pattern", directoryNumber);
            Text(n, "description", LineDescription(directoryNumber));
            Text(n, "usage", t.usage);
            Text(n, "routePartitionName", t.routePartitionName);
            Version5Settings(n, t, true);
        });
    });
}

// partitionUuid must come without braces, since they are added here: abc is sent as {abc}. The
// partition name serves the trace line only and does not reach the request.
std::string TZelk::UpdateDirectoryNumberFromDevice6x(const std::string& directoryNumber,
                                                     const std::string& partitionName,
                                                     const std::string& partitionUuid)
{
    const std::string label = "UpdateDirectoryNumberFromDevice6x";
    return SendLineRequest(label, UpdateLineTrace(label, directoryNumber, partitionName),
                           [&](const TCTIDeviceLineProps& t) {
                               return common::SoapEnvelope("updateLine", [&](pugi::xml_node request) {
                                   // The line's values go into an inner updateLine element within
                                   // the request element of the same name. The 4.3 form below
                                   // writes them straight into the request element.
                                   pugi::xml_node n = request.append_child("updateLine");
                                   Text(n, "pattern", directoryNumber);
                                   Uuid(n, "routePartitionId", "{" + partitionUuid + "}");
                                   Text(n, "routeFilterName", "");
                                   // The line stays in its partition.
                                   Uuid(n, "newRoutePartitionId", "{" + partitionUuid + "}");
                                   AarAndPresence(n, t);
                                   // Same groups and order as the 6x add, forward-all duration
                                   // included.
                                   Forwards(n, t, false, true);
                                   Text(n, "networkHoldMOHAudioSourceId", t.networkHoldMOHAudioSourceId);
                                   Text(n, "userHoldMOHAudioSourceId", t.userHoldMOHAudioSourceId);
                                   Text(n, "alertingName", t.alertingName);
                                   Text(n, "asciiAlertingName", t.asciiAlertingName);
                                   SharedAndVoiceMail(n, t, false);
                               });
                           });
}

// partitionId is sent as element text exactly as given, with no braces added, unlike in the 6x
// update. The partition name is for the trace only.
std::string TZelk::UpdateDirectoryNumberFromDevice43(const std::string& directoryNumber,
                                                     const std::string& partitionName,
                                                     const std::string& partitionId)
{
    const std::string label = "UpdateDirectoryNumberFromDevice43";
    return SendLineRequest(label, UpdateLineTrace(label, directoryNumber, partitionName),
                           [&](const TCTIDeviceLineProps& t) {
                               return common::SoapEnvelope("updateLine", [&](pugi::xml_node n) {
                                   Text(n, "pattern", directoryNumber);
                                   Text(n, "routePartitionId", partitionId);
                                   Text(n, "routeFilterName", "");
                                   // The new pattern and the new partition repeat the current
                                   // ones, so the line keeps its number and its place while its
                                   // settings change.
                                   Text(n, "newPattern", directoryNumber);
                                   Text(n, "newRoutePartitionId", partitionId);
                                   AarAndPresence(n, t);
                                   // The 4.3 group order, yet with the forward-all duration that
                                   // the 4.3 add leaves out.
                                   Forwards(n, t, true, true);
                                   Text(n, "networkHoldMOHAudioSourceId", t.networkHoldMOHAudioSourceId);
                                   Text(n, "userHoldMOHAudioSourceId", t.userHoldMOHAudioSourceId);
                                   Text(n, "alertingName", t.alertingName);
                                   // From here to the end the values resemble those of
                                   // SharedAndVoiceMail, but this request carries the search space
                                   // and the profile as text elements ending in Id instead of uuid
                                   // attributes, so that helper cannot be used.
                                   TextIfSet(n, "shareLineAppearanceCSSId", t.shareLineAppearanceCSS);
                                   TextIfSet(n, "shareLineAppearanceCSSName", t.sharedLineAppearanceCSSName);
                                   // As in the copies, the profile's name is preferred and its id
                                   // is sent only when there is no name.
                                   if (!t.voiceMailProfileName.empty())
                                       Text(n, "voiceMailProfileName", t.voiceMailProfileName);
                                   else
                                       TextIfSet(n, "voiceMailProfileId", t.voiceMailProfile);
                                   TextIfNotBlank(n, "hrDuration", t.hrDuration);
                                   TextIfNotBlank(n, "hrInterval", t.hrInterval);
                               });
                           });
}

std::string TZelk::UpdateDirectoryNumberFromDevice(const std::string& directoryNumber,
                                                   const std::string& partitionName)
{
    const std::string label = "UpdateDirectoryNumberFromDevice";
    return SendLineRequest(label, UpdateLineTrace(label, directoryNumber, partitionName),
                           [&](const TCTIDeviceLineProps& t) {
                               return common::SoapEnvelope("updateLine", [&](pugi::xml_node request) {
                                   pugi::xml_node n = request.append_child("updateLine");
                                   Text(n, "pattern", directoryNumber);
                                   // Version 5 finds the line by the partition's name, and the
                                   // same name is sent again below as the new partition so that
                                   // the line is not moved.
                                   Text(n, "routePartitionName", partitionName);
                                   Text(n, "routeFilterName", "");
                                   Text(n, "newRoutePartitionName", partitionName);
                                   // The false leaves out the call-forward-all clause, which only
                                   // the add writes.
                                   Version5Settings(n, t, false);
                               });
                           });
}

// --- removals ----------------------------------------------------------------

void TZelk::RemoveOne(const std::string& label, const std::string& envelope)
{
    // Does the posting for the removals of a single object. The outcome is not returned: callers
    // learn of it through the response code, the recorded fault and lastReply_.
    Debug("TZelk." + label + " .. EXECUTING Zelk Command:");
    Debug(envelope);
    lastReply_ = PostRequest(envelope);
    if (lastReply_.empty()) return;  // the transport failure is reported
    // Goes out for each reply that is not empty, before it is known whether the reply is a fault,
    // so this code alone does not mean that the object was removed.
    RespondCode(zelk::kResponseInternal);
    if (common::HasSoapFault(lastReply_)) {
        // Cleared first so that nothing from an earlier failure remains in them when this fault is
        // recorded.
        lastErrorCode_.clear();
        lastErrorDesc_.clear();
        RecordFault(label, lastReply_, true);
    }
}

// lineId is expected without braces, which are added here. Besides direct calls it is the last
// step of RemoveStale, for ports and route points alike.
void TZelk::RemoveLine43(const std::string& lineId)
{
    Guarded("TZelk.RemoveLine43", [&] {
        RemoveOne("RemoveLine43", common::SoapEnvelope("removeLine", "uuid", "{" + lineId + "}"));
    });
}

// Takes the key without braces. A port is removed as a phone, and that request names its key
// phoneId where the other two removals use uuid.
void TZelk::RemoveCTIPort(const std::string& devicePkid)
{
    Guarded("TZelk.RemoveCTIPort", [&] {
        RemoveOne("RemoveCTIPort", common::SoapEnvelope("removePhone", "phoneId", "{" + devicePkid + "}"));
    });
}

void TZelk::RemoveCTIRoutePoint(const std::string& devicePkid)
{
    Guarded("TZelk.RemoveCTIRoutePoint", [&] {
        RemoveOne("RemoveCTIRoutePoint", common::SoapEnvelope("removeCTIRoutePoint", "uuid", "{" + devicePkid + "}"));
    });
}

// Runs one DELETE for a list of keys and reports the number of rows. Only the ids are quoted:
// table and key are joined into the statement as they stand, so they must be fixed names from the
// code, as in the three callers, and not values from outside. The result is true on each path that
// returns, including an empty list, an empty reply and a fault, so look at the error fields or
// events for the outcome.
bool TZelk::RemoveBySql(const std::string& label, const std::string& table, const std::string& key,
                        const std::vector<std::string>* ids, const char* code)
{
    const std::string list = CommaText(ids);
    // Needed because a statement ending in "in ()" is not valid SQL; no request is sent in this
    // case.
    if (list.empty()) {
        Debug("TZelk." + label + " .. No Lines to Remove, Exiting");
        return true;
    }
    Debug("TZelk." + label + " .. EXECUTING Zelk Command:");
    // For table numplan, key pkid and ids a and b the condition reads "WHERE pkid in ('a','b')".
    const std::string envelope = common::SoapEnvelope(
        "executeSQLUpdate", "sql", " DELETE FROM " + table + "  WHERE " + key + " in (" + list + ") ");
    Debug(envelope);
    lastReply_ = PostRequest(envelope);
    // An empty reply means the post itself failed, so there is nothing to parse and no response
    // code is sent.
    if (lastReply_.empty()) return true;
    RespondCode(zelk::kResponseInternal);
    if (common::HasSoapFault(lastReply_)) {
        // The error event goes out before the fault's own trace line.
        lastErrorCode_ = ParseFErrorCodeInXML(lastReply_);
        lastErrorDesc_ = ParseFErrorDescInXML(lastReply_);
        Error(lastErrorCode_, lastErrorDesc_);
        Debug("TZelk." + label + " .. An Error Occured while Executing Zelk Command :- " + lastErrorCode_ + ":" +
              lastErrorDesc_);
        return true;
    }
    TZelkResponse response;
    response.ResponseCode = code;
    // The field takes the row count of whichever table was addressed, so for RemoveLines it counts
    // lines and for the map it counts map rows. std::stoi throws if the reply has no number there;
    // the exception then leaves this method and reaches the Guarded call of the caller.
    response.TotalDevicesRemoved = std::stoi(Trim(ParseTAGValue("rowsUpdated", lastReply_)));
    response.XMLString = lastReply_;
    Respond(response);
    Debug("TZelk." + label + " .. Rows Updated:" + std::to_string(response.TotalDevicesRemoved));
    return true;
}

// A null or empty list is allowed: the trace line is skipped and RemoveBySql returns without
// sending anything.
bool TZelk::RemoveLines(const std::vector<std::string>* lineIds)
{
    return Guarded("TZelk.RemoveLines", [&]() -> bool {
        if (lineIds && !lineIds->empty())
            Debug("TZelk.RemoveLines .. Removing Directory numbers:" + CommaText(lineIds));
        return RemoveBySql("RemoveLines", "numplan", "pkid", lineIds, zelk::kResponseLineCleanup);
    });
}

// Takes device keys, not line keys: rows are matched on fkdevice, so all the line mappings of the
// given devices go at once.
bool TZelk::RemoveDeviceNumPlanMap(const std::vector<std::string>* devicePkids)
{
    return Guarded("TZelk.RemoveLines", [&]() -> bool {
        if (devicePkids && !devicePkids->empty())
            Debug("TZelk.RemoveDeviceNumPlanMap .. Removing Directory numbers:" + CommaText(devicePkids));
        return RemoveBySql("RemoveDeviceNumPlanMap", "devicenumplanmap", "fkdevice", devicePkids,
                           zelk::kResponseLineCleanup);
    });
}

bool TZelk::RemoveDevices(const std::vector<std::string>& devicePkids)
{
    return Guarded("TZelk.RemoveDevices", [&]() -> bool {
        Debug("TZelk.RemoveDevices .. Removing Devices:" + CommaText(&devicePkids));
        // Reports its own response code, which lets a listener tell deleted devices from deleted
        // lines and maps.
        return RemoveBySql("RemoveDevices", "device", "pkid", &devicePkids, zelk::kResponseDeviceCleanup);
    });
}

// Removes one device and then its line, in four steps: read the line ids, remove the device, wait,
// remove the line. Both public methods below differ only in the flag, which selects the removal
// request and the closing response code.
void TZelk::RemoveStale(const std::string& devicePkid, bool routePoint)
{
    // The line is read while the device still holds it, and removed only
    // after the PBX has let go of the device.
    TZelkList<std::string> lines = GetDeviceLineIDs({FormateID(devicePkid)});
    if (routePoint)
        RemoveCTIRoutePoint(devicePkid);
    else
        RemoveCTIPort(devicePkid);
    // The pause gives the PBX time to release the line. removalPauseMs_ must not be negative,
    // because the cast to an unsigned type would turn it into a very long wait.
    common::Clock().SleepMs(static_cast<uint32_t>(removalPauseMs_));
    // Only the first line found is removed. A null list, an empty list or an empty first id skips
    // the step, and the closing response is sent all the same.
    if (lines && !lines->empty() && !lines->front().empty()) RemoveLine43(FormateID(lines->front()));
    TZelkResponse response;
    response.ResponseCode = routePoint ? zelk::kResponsePreCtGatewayRemove : zelk::kResponseCtGatewayRemove;
    Respond(response);
}

void TZelk::RemoveUnwantedCTIPorts(const std::string& devicePkid)
{
    Guarded("TZelk.RemoveCTIPort", [&] {
        RemoveStale(devicePkid, false);
    });
}

void TZelk::RemoveUnwantedCTIPRoutePoints(const std::string& devicePkid)
{
    Guarded("TZelk.RemoveUnwantedCTIPRoutePoints", [&] {
        RemoveStale(devicePkid, true);
    });
}

// Removes in bulk the devices from GetQUARNDevices that are not in keep. A null keep is an error,
// but an empty one is valid and means that nothing is kept, so every listed device with an id is
// removed. The order is maps (version 4 only), lines, devices; each step sends its own response
// through RemoveBySql, and a final one closes the run.
void TZelk::RemoveUnwantedDevices(const std::vector<std::string>* keep)
{
    const std::string name = "TZelk.RemoveUnwantedDevices";
    try {
        if (!keep) {
            Error("9100", "Function parameter error");
            Debug(name + " .. ERROR CODE:9100 ERROR DESC:Function parameter error");
            return;
        }
        // Ends the run before anything has been read or removed when the version check fails.
        if (!CheckDVNVersion()) return;
        // Without a local address no device can be told to be this
        // installation's own: GetQUARNDevices then lists none.
        if (localMACAddress_.empty()) Debug(name + " .. No local MAC address, no device is removed");
        TZelkList<std::string> all = GetQUARNDevices();
        if (!all || all->empty()) {
            Error("9800", name + " .. No System created devices found in DVN");
            Debug(name + " .. No System created devices found in DVN");
            return;
        }
        std::string keepText;
        // The newline keeps an id from matching across two neighbouring entries: AB and CD joined
        // directly would contain BC.
        for (const std::string& line : *keep) keepText += line + "\n";
        std::vector<std::string> removal;
        // An id is kept if it occurs anywhere in an entry, so entries may hold more than the bare
        // id. With keep A1 and B2 and devices A1 and C3, only C3 is removed. An empty id is found
        // in any text and therefore never enters the removal list.
        for (const std::string& id : *all)
            if (keepText.find(id) == std::string::npos) removal.push_back(id);
        if (removal.empty()) {
            Error("9800", name + " .. No Devices for Found for removal");
            Debug(name + " .. No Devices for Found for removal :)");
            return;
        }
        Debug(name + " .. " + std::to_string(removal.size()) + " Devices Found for removal");
        // Shared ending for a removal step that returns false. It returns nothing, so "return
        // unknown();" is valid in this void method and skips the remaining steps.
        const auto unknown = [&] {
            Debug("RemoveUnwantedDevices .. An unknown error occured");
            Error("9900", "An unknown error occured");
        };
        // The line ids have to be read before any deletion, while the devices still refer to them.
        // If the list is null, the map and line steps are skipped and the devices are removed
        // directly.
        TZelkList<std::string> lines = GetDeviceLineIDs(removal);
        if (lines) {
            if (dvnMajorVersion_ == "4") {
                // The maps go by the keys of the devices being removed,
                // before the lines they hold.
                Debug(name + " .. Removing Map");
                if (!RemoveDeviceNumPlanMap(&removal)) return unknown();
            }
            Debug(name + " .. Removing Directory Numbers");
            if (!RemoveLines(lines.get())) return unknown();
        }
        Debug(name + " .. Removing Devices");
        if (!RemoveDevices(removal)) return unknown();
        TZelkResponse response;
        response.ResponseCode = zelk::kResponseDeviceCleanupComplete;
        // The number of devices chosen for removal, not the rows the database reported; that count
        // went out earlier with the response of RemoveDevices.
        response.TotalDevicesRemoved = static_cast<int32_t>(removal.size());
        Respond(response);
    } catch (...) {
        // An exception from any step ends here as error 9000. Deletions already carried out are
        // not undone, and no completion response follows.
        Error("9000", "Exception in Zelk Component");
        Debug(name + "..EXCEPTION -> " + Message(std::current_exception()));
    }
}

// --- dangling directory numbers ----------------------------------------------

void TZelk::ProcessDirectoryNumberCleanUp()
{
    const std::string name = "TZelk.ProcessDirectoryNumberCleanUp";
    Guarded(name, [&] {
        if (!CheckDVNVersion()) return;
        // On version 4 the method stops without searching, and without sending the completion
        // response.
        if (dvnMajorVersion_ == "4") {
            Debug(name + "..DVN Version is detected to be 4, exiting..");
            return;
        }
        Debug(name + "..Looking for any Dangling QUARN DNs");
        TZelkList<std::string> lines = GetDanglingQUARNDNs();
        TZelkResponse response;
        response.ResponseCode = zelk::kResponseDanglingCleanupComplete;
        if (lines && !lines->empty()) {
            Debug(name + "..Total DN(s) found:" + std::to_string(lines->size()));
            RemoveLines(lines.get());
            // Counts the lines found by the search. The rows really deleted are in the response
            // that RemoveLines sends before this one.
            response.TotalDirectoryNumbersRemoved = static_cast<int32_t>(lines->size());
        } else {
            Debug(name + "..No DNs Found");
        }
        // After a deletion this is the reply to it. When no lines were found, it is whatever the
        // last request before this point left in lastReply_.
        response.XMLString = lastReply_;
        Respond(response);
    });
}

}  // namespace admin
