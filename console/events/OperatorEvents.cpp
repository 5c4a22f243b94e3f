/*
 * Takes each agent event of the session, picks the routine for its type and carries the event's
 * data into the console's own model. The agent holds the current event in its properties and in a
 * few reusable rows, so the routines read it from there and copy what must outlast the call.
 * Configuration records go to the logon download, call and message snapshots go to the runtime
 * events queue, and device, queue, reason and colleague events change lists in the shared context
 * directly. After a change the window parts are told to redraw or to show a dialog, where they are
 * bound. Several lists hold plain pointers, so the routines that remove an entry also free its
 * object.
 */
#include "console/events/OperatorEvents.h"

#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TICDQueue.h"
#include "console/model/TQueuesList.h"
#include "console/model/TDeviceSnapShots.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace console {

// The type chooses the routine, while the data stays in the agent, so the routine must run before
// the agent moves on to another event. Routines with their own try block log under their own name,
// and this catch takes what the others let through. Only exceptions derived from std::exception
// stop here.
void OperatorEvent(TConsoleContext& ctx, const TICDAgent& agent, IEventRoutines& routines, int32_t type)
{
    try {
        const TICDAgentProperties& p = agent.Properties();
        switch (type) {
        case aeConnection: routines.EVT_Process_Connection(); break;
        case aeConfirmation: routines.EVT_Process_Confirmation(); break;
        case aeFailure: routines.EVT_Process_Failure(); break;
        case aeLogon: routines.EVT_Process_Login(); break;
        case aeCall: routines.EVT_Process_Agent_Call(type); break;
        case aeAgentQueue: routines.EVT_Process_Agent_Queue(); break;
        case aeAgentStatus: routines.EVT_Process_Agent_Status(); break;
        case aeQueue: routines.EVT_Process_ICD_Queue(); break;
        case aeNotReadyReason: routines.EVT_Process_ANR_Codes(); break;
        case aeColleague: routines.EVT_Process_Colleague(); break;
        case aeWallboardQueue: routines.EVT_ProcessWallboard(); break;
        case aeServerInformation: routines.EVT_ServerInformation(p.EventObject); break;
        case aeConfigurationData:
            // For this event type EventType tells the markers around a block from the records
            // inside it. Any value other than the two markers counts as a record, and
            // MakeDownloadItem then decides by the event object whether there is something to
            // collect.
            if (p.EventType == etFetchStart)
                routines.EVT_Process_ConfigurationStart();
            else if (p.EventType == etFetchEnd)
                routines.EVT_Process_ConfigurationEnd();
            else
                routines.EVT_Process_Configuration();
            break;
        case aeDeviceSnapshot: routines.EVT_Process_Device_SnapShot(); break;
        case aeCallDeviceSnapshot: routines.EVT_Process_CallDevice_SnapShot(); break;
        case aeBracket: routines.EVT_Process_Broadcast(); break;
        case aeServiceStatus: routines.EVT_ServiceStatus(p.EventObject); break;
        case aeRecordChange: routines.EVT_ProcessRecordChangeEvent(); break;
        case aeClientVersion: routines.EVT_ClientVersion(); break;
        case aeMessageDeviceSnapshot: routines.EVT_Process_MessageDevice_SnapShot(); break;
        case aeKeepAliveReply: routines.KeepAliveReply(); break;
        case aeProbeResult: routines.EVT_ProcessNewConnection(); break;
        default: break;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted("TConsoleForm.OperatorEvent") + "," + Quoted(e.what()));
    }
}

namespace {

std::string Upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 can give. The conversion goes byte by byte, so the text keeps its
    // length.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The n-th value of a row as text (empty for a number or a missing value).
std::string TextAt(const common::TSetRow& values, size_t n)
{
    if (n >= values.size()) return {};
    const auto* s = std::get_if<std::string>(&values[n]);
    return s ? *s : std::string();
}

// Gives access to the text inside the row itself, so a write through the pointer changes the row.
// It is null when the row is too short or the value is not text, and it holds only while the row
// is neither resized nor destroyed.
std::string* TextPtr(common::TSetRow& values, size_t n)
{
    return n < values.size() ? std::get_if<std::string>(&values[n]) : nullptr;
}

// Wraps a copy of the value in the common record base, which lets one item type carry rows of
// different kinds. The template argument comes from the parameter, so the stored type is exactly
// the one the caller passes.
template <class T>
std::unique_ptr<TDownloadRecord> Copy(const T& value)
{
    return std::make_unique<TDownloadCopy<T>>(value);
}

}  // namespace

// Recognises the record by address: EventObject is a void pointer, and comparing it with the
// agent's own rows tells its real type without a cast. This works only while the accessors return
// references to the agent's members, since a returned copy would never match. A new kind of record
// needs its own branch here.
bool MakeDownloadItem(const TICDAgent& agent, TDownloadItem& item)
{
    const TICDAgentProperties& p = agent.Properties();
    const void* object = p.EventObject;
    // Clears what an earlier use left in the item, so Key and Keep start from their defaults in
    // every branch. Kind is filled even when the function then returns false, so callers must go
    // by the result.
    item = TDownloadItem{};
    item.Kind = p.EventType;
    if (!object) return false;
    if (object == &agent.ContactRow()) {
        const TConfigSetRow& row = agent.ContactRow();
        item.Key = TextAt(row.Values, 0);
        // Contact headers are kept only without a category (the sixth field
        // of the header as the session holds it; on the wire it comes
        // fourth). A contact a directory source imported carries its unique
        // ID there and is kept like any other.
        if (item.Kind == etContactDetails) item.Keep = row.Text("Contact_Category").empty();
        item.Copy = Copy(row);
        return true;
    }
    if (object == &agent.DirectoryRow()) {
        const TConfigFixedRow& row = agent.DirectoryRow();
        // The fields of this row are plain strings, so no variant check is needed, but an empty
        // row must be caught before the first field is read.
        item.Key = row.Record.Fields.empty() ? std::string() : row.Record.Fields[0];
        item.Copy = Copy(row);
        return true;
    }
    if (object == &agent.DataRow()) {
        const TConfigDataRow& row = agent.DataRow();
        // The key stays empty when the row has no fields or when its first value is not text.
        if (!row.Record.Fields.empty())
            if (const auto* s = std::get_if<std::string>(&row.Record.Fields[0])) item.Key = *s;
        item.Copy = Copy(row);
        return true;
    }
    if (object == &agent.ItemRow()) {
        // A copy, not a reference, because the agent is const and the mapping case below changes a
        // value. The download gets the changed copy and the agent's row stays as it was received.
        TConfigItemRow row = agent.ItemRow();
        common::TSetRow& values = row.Record.Fields;
        item.Key = TextAt(values, 0);
        switch (item.Kind) {
        case 41:
            // Mappings page by their own reference; the destination
            // property is compared in upper case.
            item.Key = TextAt(values, 1);
            // Index 6 is the seventh value of the row. It is rewritten in place before the row is
            // copied into the item, so a value "abc" is collected as "ABC". A missing or numeric
            // value is left alone.
            if (std::string* s = TextPtr(values, 6)) *s = Upper(*s);
            break;
        // Only statuses of the type "USER" are the operators' to show; a
        // contact status is judged by its own type column, not its notes.
        case 55:
        // The key was set before this test, so a status that is not kept still carries its key,
        // and the function still returns true. The type is compared in upper case, so "User" and
        // "USER" are both kept.
        case 56: item.Keep = Upper(row.Text("Presence_Status_Type")) == "USER"; break;
        default: break;
        }
        item.Copy = Copy(row);
        return true;
    }
    if (object == &agent.ContactProperty()) {
        // Copied for the same reason as the item row: the name is put in upper case for the
        // download while the agent's entry keeps its spelling. The key is the entry's reference,
        // not its name.
        common::TContactPropertyEntry entry = agent.ContactProperty();
        entry.Name = Upper(entry.Name);
        item.Key = entry.Reference;
        item.Copy = Copy(entry);
        return true;
    }
    if (object == &agent.CalendarProfile()) {
        item.Key = agent.CalendarProfile().ProfileRef;
        item.Copy = Copy(agent.CalendarProfile());
        return true;
    }
    if (object == &agent.CalendarMeeting()) {
        item.Key = agent.CalendarMeeting().MeetingRef;
        item.Copy = Copy(agent.CalendarMeeting());
        return true;
    }
    if (object == &agent.CalendarProfileMeeting()) {
        item.Key = agent.CalendarProfileMeeting().ProfileRef;
        item.Copy = Copy(agent.CalendarProfileMeeting());
        return true;
    }
    // The event carries an object that is none of the agent's rows above, so there is nothing to
    // collect and the caller drops it.
    return false;
}

// ---- the console's routines ----

TEventRoutines::TEventRoutines(TConsoleContext& ctx, const TICDAgent& agent, TRuntimeEventsThread& events,
                               TLogonDownload& download)
    : ctx_(ctx), agent_(agent), events_(events), download_(download)
{
}

// The invoke identifier ties the marker to the request it answers. The start, the records and the
// end all pass it with the same cast to unsigned, so the download sees equal values for one
// request.
void TEventRoutines::EVT_Process_ConfigurationStart()
{
    download_.ConfigurationStart(static_cast<uint32_t>(agent_.Properties().InvokeIdentifier));
}

void TEventRoutines::EVT_Process_ConfigurationEnd()
{
    download_.ConfigurationEnd(static_cast<uint32_t>(agent_.Properties().InvokeIdentifier));
}

void TEventRoutines::EVT_Process_Configuration()
{
    TDownloadItem item;
    // An event without a usable record is dropped silently. The block still ends by its end
    // marker, which does not depend on this item.
    if (!MakeDownloadItem(agent_, item)) return;
    download_.Configuration(static_cast<uint32_t>(agent_.Properties().InvokeIdentifier), std::move(item));
}

void TEventRoutines::EVT_Process_Broadcast()
{
    try {
        // Here EventType tells which end of a run of snapshots has been reached. The start has its
        // own value, while the end shares etFetchEnd with the configuration download. Other values
        // add nothing to the queue.
        const int32_t bracket = agent_.Properties().EventType;
        if (bracket == etRealtimeBracket)
            events_.AddDeviceSnapShotStartEvent();
        else if (bracket == etFetchEnd)
            events_.AddDeviceSnapShotEndEvent();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_Process_Broadcast") + "," + Quoted(e.what()));
    }
}

void TEventRoutines::EVT_Process_CallDevice_SnapShot()
{
    try {
        const void* object = agent_.Properties().EventObject;
        if (!object) return;
        // The cast rests on the event type alone: the dispatcher calls this routine only for
        // aeCallDeviceSnapshot, so that event must carry this structure. Calling the routine for
        // another event would read the object as the wrong type.
        const auto& source = *static_cast<const TICDDeviceCallSnapshot*>(object);
        auto snapShot = std::make_unique<TCallDeviceSnapShot>();
        snapShot->DeviceRef = source.DeviceReference;
        snapShot->Value = source.Call.CallId;
        snapShot->CallState = source.Call.State;
        snapShot->Origin = source.Call.Value1;
        snapShot->CallType = source.Call.Value2;
        snapShot->Cause = source.Call.Value3;
        snapShot->Text1 = source.Call.Text1;
        snapShot->Text2 = source.Call.Text2;
        // The queue takes ownership of the snapshot. Its fields were copied out of the agent's
        // object first, so the queued event does not point back into the agent.
        events_.AddDeviceSnapShotEvent(std::move(snapShot));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_Process_CallDevice_SnapShot") + "," + Quoted(e.what()));
    }
}

void TEventRoutines::EVT_Process_MessageDevice_SnapShot()
{
    try {
        const void* object = agent_.Properties().EventObject;
        if (!object) return;
        // As with the call snapshot, the type is taken from the event and not checked, so this
        // routine must run only for aeMessageDeviceSnapshot.
        const auto& source = *static_cast<const TDeviceMessageSnapshot*>(object);
        auto snapShot = std::make_unique<TMessageDeviceSnapShot>();
        snapShot->DeviceRef = source.DeviceReference;
        snapShot->MessageText = source.Message.Reference;
        snapShot->MessageState = source.Message.State;
        snapShot->Value1 = source.Message.Value1;
        snapShot->Priority = source.Message.Value2;
        // The source holds a number and any value other than zero counts as urgent, so 1 and 5
        // both give true.
        snapShot->Urgent = source.Message.Value3 != 0;
        snapShot->Text1 = source.Message.Text1;
        snapShot->Text2 = source.Message.Text2;
        events_.AddDeviceSnapShotEvent(std::move(snapShot));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_Process_MessageDevice_SnapShot") + "," + Quoted(e.what()));
    }
}

// Keeps both sides of a forward in step: the link points to the destination, and the destination's
// ForwardedFrom holds a plain pointer back. The link is passed by reference to the pointer, so one
// routine serves the immediate, no-answer and busy forwards.
void TEventRoutines::AddForwardDevice(TInternalDevice& device, TInternalDevice*& link, const std::string& destination)
{
    TInternalDevice* old = link;
    if (destination.empty()) {
        if (old) {
            auto& from = old->ForwardedFrom;
            from.erase(std::remove(from.begin(), from.end(), &device), from.end());
            link = nullptr;
        }
        return;
    }
    // Without a device list no destination can be looked up or made, so the link stays as it was.
    // Clearing a forward, handled above, needs no list.
    if (!ctx_.InternalDevices) return;
    TInternalDevice* target = ctx_.InternalDevices->Find(destination);
    // A destination not seen before gets a device that has only its number. If 201 forwards to 305
    // before 305 has reported, 305 is made here, and its own snapshot later finds this device and
    // fills in the rest, so the pointers to it stay good.
    if (!target) target = ctx_.InternalDevices->Add(std::make_unique<TInternalDevice>(destination));
    // A destination that changes to another number leaves the old one's
    // list: only a device that still forwards there keeps it from going.
    if (old && old != target) {
        auto& from = old->ForwardedFrom;
        from.erase(std::remove(from.begin(), from.end(), &device), from.end());
    }
    link = target;
    auto& from = target->ForwardedFrom;
    // The search keeps the device from being listed twice, which would otherwise happen when a
    // snapshot repeats a destination or when two forwards of one device share it.
    if (std::find(from.begin(), from.end(), &device) == from.end()) from.push_back(&device);
}

void TEventRoutines::EVT_Process_Device_SnapShot()
{
    try {
        GP_WriteLog(ctx_, Quoted("EVT_Process_Device_SnapShot"));
        const TICDAgentProperties& p = agent_.Properties();
        // The columns are read from the directory row, so an event that carries another object is
        // ignored before any lookup.
        if (p.EventObject != &agent_.DirectoryRow()) return;
        const TConfigFixedRow& row = agent_.DirectoryRow();
        const std::string number = row.Text("Device_Name");
        int flags = 0;
        try {
            // stoi throws on an empty or non-numeric text, and the inner catch turns that into 0
            // so that the snapshot is still handled. With 0 every flag reads as off and the
            // camped-on count is 0.
            flags = std::stoi(row.Text("Device_Flags"));
        } catch (const std::exception&) {
            flags = 0;
        }
        // The low five bits are switches and the second byte is a count. For example, 519 is
        // 0x0207: bits 0, 1 and 2 are set, so both service flags and do-not-disturb are true, both
        // paging flags are false, and the count is 519 >> 8 = 2.
        const bool inService1 = flags & 0x01, inService2 = flags & 0x02, dnd = flags & 0x04;
        const bool pagingAvailable = flags & 0x08, pagingCapable = flags & 0x10;
        const int32_t campedOn = (flags >> 8) & 0xFF;
        const std::string immediate = row.Text("Device_Text_1");
        const std::string busy = row.Text("Device_Text_2");
        const std::string noAnswer = row.Text("Device_Text_3");

        // The operator's own telephone.
        const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
        // This part drives dialogs and pictures only and runs even when there is no device list.
        // An empty extension in the settings is skipped, because it would match a snapshot without
        // a name.
        if (settings && !settings->UserExt.empty() && number == settings->UserExt) {
            const bool shown = ctx_.Window && ctx_.Window->ShowsOutOfServicePicture();
            // Both flags must be set for the phone to count as in service. The picture serves as
            // the memory of the last state: the dialog is closed only if it was up, and the
            // message appears only if it was not, so repeated snapshots of the same state do not
            // repeat the message.
            if (inService1 && inService2) {
                if (shown) {
                    if (Host) Host->ShowOutOfServicePicture(false);
                    if (ctx_.Prompts) ctx_.Prompts->CloseOutOfService();
                }
            } else if (!shown) {
                GP_DisplayMsgBox(ctx_,
                                 FormatText(ctx_.Texts.strEXTENSION_OUT_OF_SERVICE, {settings->UserExt}) + "\r\r" +
                                     ctx_.Texts.strYOU_WILL_NOT_ABLE_TO_MAKE_OR_RECEIVE_CALL,
                                 mbOK, mtPhoneOutOfService);
                if (Host) Host->ShowOutOfServicePicture(true);
            }
            // Do-not-disturb is named first, so with both set only that text is shown. Of the
            // three forwards only the immediate one counts here, and a destination of blanks
            // counts as none.
            std::string notice;
            if (dnd)
                notice = ctx_.Texts.strDO_NOT_DISTURB_SET;
            else if (!Trim(immediate).empty())
                notice = ctx_.Texts.strCALL_FORWARDING_SET;
            // Read once before either action, so the same snapshot cannot open the dialog and then
            // close it. A change from one notice to the other while the dialog is up leaves the
            // dialog as it is.
            const bool showing = ctx_.Prompts && ctx_.Prompts->ChangedPhoneSettingsShowing();
            if (!notice.empty() && !showing) GP_DisplayMsgBox(ctx_, notice, mbOK, mtPhoneSettingsChanged);
            // The phone set back: the dialog that kept the operator waiting goes.
            if (notice.empty() && showing) ctx_.Prompts->CloseChangedPhoneSettings();
        }

        if (!ctx_.InternalDevices) return;
        TInternalDevice* device = ctx_.InternalDevices->Find(number);
        if (!device) {
            // A new device gets its fields and forwards and the routine ends here, without calling
            // OnRefresh. The list owns the device, and the returned pointer is only used to fill
            // it.
            device = ctx_.InternalDevices->Add(std::make_unique<TInternalDevice>(number));
            device->InService1 = inService1;
            device->InService2 = inService2;
            device->DoNotDisturb = dnd;
            device->CampedOnCalls = campedOn;
            device->PagingCapable = pagingCapable;
            device->PagingAvailable = pagingAvailable;
            AddForwardDevice(*device, device->ImmediateForward, immediate);
            AddForwardDevice(*device, device->NoAnswerForward, noAnswer);
            AddForwardDevice(*device, device->BusyForward, busy);
            return;
        }
        // Compares every field that would be written below, with forwards compared by number and
        // not by pointer. A snapshot that repeats the known state ends here, which spares the
        // refresh. A field added to the update must be added here too, or a change in it alone
        // would be missed.
        const bool same = device->GetImmediateForwardNumber() == immediate &&
                          device->GetNoAnswerForwardNumber() == noAnswer && device->GetBusyForwardNumber() == busy &&
                          device->InService1 == inService1 && device->InService2 == inService2 &&
                          device->DoNotDisturb == dnd && device->CampedOnCalls == campedOn &&
                          device->PagingCapable == pagingCapable && device->PagingAvailable == pagingAvailable;
        if (same) return;
        device->InService1 = inService1;
        device->InService2 = inService2;
        device->DoNotDisturb = dnd;
        device->CampedOnCalls = campedOn;
        device->PagingCapable = pagingCapable;
        device->PagingAvailable = pagingAvailable;
        AddForwardDevice(*device, device->ImmediateForward, immediate);
        AddForwardDevice(*device, device->NoAnswerForward, noAnswer);
        AddForwardDevice(*device, device->BusyForward, busy);
        // Called last, so the listener sees the flags and the forwards all updated. The callback
        // may be unset and is tested first.
        if (ctx_.InternalDevices->OnRefresh) ctx_.InternalDevices->OnRefresh(*device);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_Process_Device_SnapShot") + "," + Quoted(e.what()));
    }
}

void TEventRoutines::EVT_ServiceStatus(const void* object)
{
    try {
        // The row is read by column name below, so an event that carries any other object, or
        // none, is left out.
        if (object != &agent_.ItemRow()) return;
        const TConfigItemRow& row = agent_.ItemRow();
        const std::string name = row.Text("Service_Name");
        const bool up = row.Number("Service_Status") != 0;
        GP_WriteLog(ctx_, Quoted("EVT_ServiceStatus") + "," + Quoted("Service:" + name) + "," +
                              Quoted(std::string("Status:") + (up ? "Yes" : "No")) + "," +
                              Quoted("Reason:" + std::to_string(row.Number("Service_Value"))) + "," +
                              Quoted("Instance:" + row.Text("Service_Information")));
        // Names are compared exactly.
        if (name == "EXCHANGE") {
            if (Environment) Environment->SetExchangeServiceState(up);
            // The new state is stored first and the details are requested after it, so the
            // download runs with the state already known. The request is made for a service that
            // went down as well as for one that came up.
            download_.DownloadExchangeDetails();
        } else if (name == "PRESENCE") {
            if (Environment) Environment->SetPresenceServiceState(up);
            download_.DownloadPresenceDetails();
        } else if (name == "RECORD") {
            if (Environment) Environment->SetRecordServiceState(up);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_ServiceStatus") + "," + Quoted(e.what()));
    }
}

// ---- the operator's state, queues, colleagues and statistics ----

void TEventRoutines::EVT_Process_Agent_Queue()
{
    try {
        const TICDAgentProperties& p = agent_.Properties();
        GP_WriteLog(ctx_, Quoted("EVT_Process_Agent_Queue") + "," + Quoted("State:" + GetDataState(p.EventDataState)) +
                              "," + Quoted("Type:" + GetItemType(p.EventItemType)) + "," +
                              Quoted("Name:" + p.EventName) + "," + Quoted("Ref:" + p.EventQueueReference));
        // The trimmed reference is the key for every lookup below. Using the raw text in one place
        // would miss entries stored under the trimmed one.
        const std::string name = Trim(p.EventName);
        const std::string reference = Trim(p.EventQueueReference);
        // Codes 0 and 2 both read as logged out and 1 as logged in. Any other code gives an empty
        // text.
        const std::string status = p.EventStatusCode == 0 || p.EventStatusCode == 2 ? "Logged Out"
                                   : p.EventStatusCode == 1                         ? "Logged In"
                                                                                    : "";
        const int32_t type = p.EventItemType;
        const bool consoleQueue = type == 6 || type == 11;
        // States 1 and 2 share one path: a known reference is updated and an unknown one is added.
        // A change that arrives before its add, or an add that comes twice, therefore ends in a
        // single entry.
        if (p.EventDataState == 1 || p.EventDataState == 2) {
            if (consoleQueue && ctx_.Queues) {
                const int at = ctx_.Queues->IndexOfQueue(reference);
                if (at < 0) {
                    ctx_.Queues->AddQueue(reference, name, status, type);
                    // The count is 1 only when the queue just added is the sole line, so the
                    // selection is set for the first queue and not moved by later ones.
                    if (IQueueListView* list = ctx_.QueueList(); list && list->QueueLineCount() == 1)
                        list->SelectFirstQueueLine();
                } else {
                    TQueueObject* queue = ctx_.Queues->GetObject(at);
                    queue->Name = name;
                    queue->LoginStateText = status;
                    if (IQueueListView* list = ctx_.QueueList()) list->RedrawQueueLine(queue);
                }
            } else if (type == 7 && ctx_.ServiceQueues) {
                TICDQueue* queue = nullptr;
                const int at = ctx_.ServiceQueues->IndexOf(reference);
                if (at >= 0) {
                    queue = ctx_.ServiceQueues->GetObject(at);
                } else {
                    // The list stores this plain pointer, and the removal branch below frees it
                    // with delete, so it must come from new.
                    queue = new TICDQueue();
                    queue->Reference = reference;
                    ctx_.ServiceQueues->AddObject(reference, queue);
                }
                queue->StatusCode = queue->StatusCode2 = p.EventStatusCode;
                queue->Location = p.EventLocation;
                queue->Name = p.EventName;
            }
        } else if (p.EventDataState == 3) {
            if (consoleQueue && ctx_.Queues) {
                ctx_.Queues->RemoveQueue(reference);
            } else if (type == 7 && ctx_.ServiceQueues) {
                const int at = ctx_.ServiceQueues->IndexOf(reference);
                if (at >= 0) {
                    // The object is freed while the index still refers to it. After Delete(at) the
                    // same index would belong to another entry or to none, and the pointer would
                    // be lost.
                    delete ctx_.ServiceQueues->GetObject(at);
                    ctx_.ServiceQueues->Delete(at);
                }
            }
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_Process_Agent_Queue") + "," + Quoted(e.what()));
    }
}

void TEventRoutines::EVT_Process_Agent_Status()
{
    try {
        const TICDAgentProperties& p = agent_.Properties();
        GP_WriteLog(ctx_, Quoted("EVT_Process_Agent_Status") + "," + Quoted("Status:" + GetAgentStatus(p.EventStatusCode)));
        const TRegistryObject* settings = ctx_.G_Operator_Registry.get();
        // True only when the operator has auto-answer switched on and a timer exists, so both
        // branches below may use the timer without testing it again.
        const bool autoAnswer = settings && settings->AutoAnswerCalls && ctx_.G_AppTimer;
        if (p.EventStatusCode == 0) {
            GP_MouseOn(ctx_);
            GP_UpdateStatusBar(ctx_, ctx_.Texts.strOS_NOTREADY, 1);
            // Clears the stored request number now that the status has arrived. The ready branch
            // does the same with its own number.
            ctx_.G_InvokeIDs.NotReady = 0;
            if (Host) Host->ShowUnavailableForm(true);
            if (autoAnswer && ctx_.G_AppTimer->IsOn(TAppTimer::kAutoAnswer)) ctx_.G_AppTimer->SetAutoAnswerTimerOn(false);
        } else if (p.EventStatusCode == 2) {
            GP_MouseOn(ctx_);
            GP_UpdateStatusBar(ctx_, ctx_.Texts.strOS_READY, 1);
            ctx_.G_InvokeIDs.Ready = 0;
            if (Host && Host->UnavailableFormShowing()) Host->ShowUnavailableForm(false);
            const ICallListView* lists = ctx_.CallLists();
            // The timer starts only when it is off, no call is current and something is waiting.
            // With no current call, no queued call and one held call it starts; with one current
            // call it does not, however many are queued.
            if (autoAnswer && !ctx_.G_AppTimer->IsOn(TAppTimer::kAutoAnswer) && lists &&
                lists->CurrentCallCount() == 0 && (lists->QueuedCallCount() > 0 || !lists->HeldCallLines().empty()))
                ctx_.G_AppTimer->SetAutoAnswerTimerOn(true);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_Process_Agent_Status") + "," + Quoted(e.what()));
    }
}

void TEventRoutines::EVT_Process_ICD_Queue()
{
    try {
        const TICDAgentProperties& p = agent_.Properties();
        GP_WriteLog(ctx_, Quoted("EVT_Process_ICD_Queue") + "," + Quoted("EventState:" + GetDataState(p.EventDataState)) +
                              "," + Quoted("QueueRef:" + p.EventQueueReference));
        // An event without a location is ignored whatever its state, so a removal must carry one
        // too.
        if (p.EventLocation.empty() || !ctx_.QueueLocations) return;
        TQueueLocationSearchList& locations = *ctx_.QueueLocations;
        const int at = locations.IndexOf(p.EventQueueReference);
        if (p.EventDataState == 3) {
            if (at >= 0) {
                // The pointer is fetched before the entry goes, because DeleteQueue takes an index
                // and only drops the entry. The object is then freed separately.
                TICDQueue* gone = locations.GetObject(at);
                locations.DeleteQueue(at);
                delete gone;
            }
            return;
        }
        TICDQueue* queue = nullptr;
        // A known queue is taken out of the list, changed and added again, so the list files it
        // with its new values. The same object is reused, so it must not be freed here.
        if (at >= 0) {
            queue = locations.GetObject(at);
            locations.DeleteQueue(at);
        } else {
            queue = new TICDQueue();
            queue->Reference = p.EventQueueReference;
        }
        queue->StatusCode = queue->StatusCode2 = p.EventStatusCode;
        queue->Location = p.EventLocation;
        queue->Name = p.EventName;
        queue->State = p.EventItemType;
        locations.AddQueue(queue);

        // From here on only the operator's own queues matter. A queue that is in the location list
        // but not among them ends at the next test.
        if (!ctx_.Queues) return;
        const int mine = ctx_.Queues->IndexOfQueue(p.EventQueueReference);
        if (mine < 0) return;
        TQueueObject* shown = ctx_.Queues->GetObject(mine);
        shown->SetState(p.EventItemType);
        // The all-queues entry shows state 3 while every queue is in it.
        bool allThree = ctx_.Queues->Count() > 0;
        // Stops at the first queue in another state. States 3, 3 and 3 leave the flag true, while
        // 3, 1 and 3 make it false at the second. The state just set on this queue is already
        // included.
        for (int i = 0; i < ctx_.Queues->Count() && allThree; ++i)
            allThree = ctx_.Queues->GetObject(i)->State == 3;
        TQueueObject& all = ctx_.Queues->AllQueues();
        IQueueListView* list = ctx_.QueueList();
        // The entry changes only when it crosses between the two cases, which avoids needless
        // redraws. On leaving, it goes to -1 and not to the state of some single queue.
        if (allThree && all.State != 3) {
            all.SetState(3);
            if (list) list->RedrawQueueLine(&all);
        } else if (!allThree && all.State == 3) {
            all.SetState(-1);
            if (list) list->RedrawQueueLine(&all);
        }
        if (list) list->RedrawQueueLine(shown);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_Process_ICD_Queue") + "," + Quoted(e.what()));
    }
}

void TEventRoutines::EVT_Process_ANR_Codes()
{
    try {
        const TICDAgentProperties& p = agent_.Properties();
        GP_WriteLog(ctx_, Quoted("EVT_Process_ANR_Codes") + "," + Quoted("EventState:" + GetDataState(p.EventDataState)));
        // A reference to the list in the context, so the changes below take effect there. Changes
        // and removals for an unknown reference are ignored.
        TNotReadyReasonsList& reasons = ctx_.NotReadyReasons;
        switch (p.EventDataState) {
        case 1: reasons.Add({p.EventAgentReference, p.EventDescription}); break;
        case 2: {
            const int at = reasons.IndexOfReason(p.EventAgentReference);
            if (at >= 0) reasons.SetDescription(at, p.EventDescription);
            break;
        }
        case 3: {
            const int at = reasons.IndexOfReason(p.EventAgentReference);
            if (at >= 0) reasons.Delete(at);
            break;
        }
        default: break;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_Process_ANR_Codes") + "," + Quoted(e.what()));
    }
}

void TEventRoutines::EVT_Process_Colleague()
{
    try {
        const TICDAgentProperties& p = agent_.Properties();
        GP_WriteLog(ctx_, Quoted("EVT_Process_Colleague") + "," + Quoted("Ref:" + p.EventAgentReference) + "," +
                              Quoted("Name:" + p.EventName) + "," + Quoted("Ext:" + p.EventExtension) + "," +
                              Quoted("Status:" + GP_GetColleagueStatus(p.EventStatusCode)) + "," +
                              Quoted("Type:" + GP_GetColleagueType(p.EventItemType)));
        const std::string reference = Trim(p.EventAgentReference);
        // Code 2 means the colleague is removed. The return matters, because the operator[] below
        // would create the entry again. Erasing an unknown reference does nothing.
        if (p.EventStatusCode == 2) {
            ctx_.Colleagues.erase(reference);
            return;
        }
        // operator[] makes the entry when the reference is new, so one path serves both adding and
        // updating. The trimmed reference is the key in both this and the erase.
        TColleague& colleague = ctx_.Colleagues[reference];
        colleague.Reference = reference;
        colleague.Extension = Trim(p.EventExtension);
        colleague.Name = Trim(p.EventName);
        colleague.Status = p.EventStatusCode;
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_Process_Colleague") + "," + Quoted(e.what()));
    }
}

void TEventRoutines::EVT_ProcessWallboard()
{
    const IQueueListView* list = ctx_.QueueList();
    // The figures are dropped unless the queue view is showing statistics, so none are stored for
    // later while it shows something else.
    if (!list || !list->ViewingQueueStatistics() || !ctx_.Queues) return;
    const TICDAgentProperties& p = agent_.Properties();
    if (p.EventObject != &agent_.DirectoryRow()) return;
    try {
        const TConfigFixedRow& row = agent_.DirectoryRow();
        // Reads a column as a number and gives 0 when it is empty, not numeric or out of range, so
        // one bad column does not lose the others. stoi stops at the first character that is not a
        // digit, so "12 " gives 12.
        auto number = [&](const char* column) {
            try {
                return std::stoi(row.Text(column));
            } catch (const std::exception&) {
                return 0;
            }
        };
        TQueueStatistics statistics;
        statistics.QueueRef = row.Text("Queue_Unique_Ref");
        statistics.CallsAbandoned = number("Statistic_2");
        statistics.LoggedInOperators = number("Statistic_3");
        statistics.AvailableOperators = number("Statistic_4");
        ctx_.Queues->UpdateQueueStatistics(statistics);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("EVT_ProcessWallboard") + "," + Quoted(e.what()));
    }
}

void TEventRoutines::KeepAliveReply()
{
    events_.ResetKeepAliveCount();
}

// The routines of the other agent events.
void TEventRoutines::EVT_Process_Connection()
{
    // Later is a plain pointer that this class neither makes nor frees, so the bound object must
    // outlive its use here or the pointer must be set back to null. There is no try block in these
    // forwards: a std::exception from the bound routine reaches the catch in OperatorEvent.
    if (Later) Later->EVT_Process_Connection();
}
void TEventRoutines::EVT_Process_Confirmation()
{
    if (Later) Later->EVT_Process_Confirmation();
}
void TEventRoutines::EVT_Process_Failure()
{
    if (Later) Later->EVT_Process_Failure();
}
void TEventRoutines::EVT_Process_Login()
{
    if (Later) Later->EVT_Process_Login();
}
void TEventRoutines::EVT_Process_Agent_Call(int32_t type)
{
    if (Later) Later->EVT_Process_Agent_Call(type);
}
void TEventRoutines::EVT_ServerInformation(const void* object)
{
    // The pointer is handed on untouched and untested, so the bound routine must cope with null
    // and work out the object's type itself.
    if (Later) Later->EVT_ServerInformation(object);
}
void TEventRoutines::EVT_ProcessRecordChangeEvent()
{
    if (Later) Later->EVT_ProcessRecordChangeEvent();
}
void TEventRoutines::EVT_ClientVersion()
{
    if (Later) Later->EVT_ClientVersion();
}
void TEventRoutines::EVT_ProcessNewConnection()
{
    if (Later) Later->EVT_ProcessNewConnection();
}

}  // namespace console
