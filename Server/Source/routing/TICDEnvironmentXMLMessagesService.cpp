// The XML message service's life: start-up, status, the configuration
// document, the loads into the library, fail-over, the library's logging and
// exception texts, shutdown. The library's three callbacks copy what they are
// given and post it to the routing thread's CT loop, so that every change to
// transactions, phones and calls happens on the routing thread under the
// routing lock, and a confirmation fired inside a send finds its transaction.
#include <cstdio>
#include <sstream>

#include <pugixml.hpp>

#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "Server/Source/telephony/TTPAGING.h"
#include "Server/Source/telephony/CommonTelephony.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"
#include "common/platform/paging/PagingEventRecord.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

using namespace paging;

namespace {

std::string Hex8(int32_t value)
{
    // The cast to unsigned keeps negative results at eight digits: -1 becomes FFFFFFFF. Eight
    // digits and the terminator need nine of the sixteen characters.
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(value));
    return text;
}

// One leaf of the document: element, property, default.
struct TLeaf {
    // Element names the child to create, Property the XMLMSGSRV row that fills it, and Default the
    // text used when that row does not exist. The pointers refer to string literals, so nothing is
    // owned here.
    const char* Element;
    const char* Property;
    const char* Default;
};

}  // namespace

// Fills the two tables of callbacks through which the rest of the router reaches the message
// service. The lambdas capture this, so the tables must not be called once the environment is
// gone.
void TICDEnvironment::RegisterXMLMessageRoutines()
{
    TXMLMessageRoutines& x = XMLMessages;
    x.SendXMLQueuedMessage = [this](TTimerEventQueueItem* trigger) { SendXMLQueuedMessage(trigger); };
    x.CancelXMLObject = [this](const std::string& reference) { CancelXMLObject(reference); };
    x.RefreshXMLPageMessage = [this](const std::string& number, int32_t kind) {
        // Before StartUP has created the library object there is nothing to refresh, and the
        // caller gets -1.
        return paging_ ? paging_->TPGRefreshXMLPageMessage(number, kind) : -1;
    };
    x.XMLStartUp = [this] { StartUP(); };
    x.SendXMLMessage = [this](TMessageEventRequest& r) { SendXMLMessage(r); };
    x.SendXMLMessageFFT = [this](TMessageEventRequest& r) { SendXMLMessageFFT(r); };
    x.RefreshXMLMessage = [this](TDeviceQueueItem* device, int32_t kind) { RefreshXMLMessage(device, kind); };
    x.RetractXMLTransaction = [this](const std::string& ref, TMessageEventRequest& r) { RetractXMLTransaction(ref, &r); };
    x.CancelXMLTransaction = [this](const std::string& ref, TMessageEventRequest& r) { CancelXMLTransaction(ref, &r); };
    x.UpdateXMLDevice = [this](TMessageEventRequest& r) { UpdateXMLDevice(r); };
    x.UpdateXMLReplyMessage = [this](TMessageEventRequest& r) { UpdateXMLReplyMessage(r); };
    x.UpdateXMLGroup = [this](TMessageEventRequest& r) { UpdateXMLGroup(r); };
    x.UpdateXMLGroupDevice = [this](TMessageEventRequest& r) { UpdateXMLGroupDevice(r); };
    Seams.CloseMessageTransaction = [this](TICDCallItem* call) { CancelXMLMessage(call); };
    Seams.ShutdownPaging = [this] { return ShutdownXMLMessages(); };
    // The refresh a line event schedules in the timer list has no timer
    // handler: the timer loop relays it into the FIFO when it falls due.
}

// Called from catch blocks, while the exception is still current. It is noexcept and swallows its
// own failures, because an exception escaping from here would end the process. The status and
// DebugStep in the text show how far the service had come.
void TICDEnvironment::ServiceStepFailed(const char* name) noexcept
{
    try {
        const std::string text = std::string(MessageSystemStatusName(PagingStatus.load())) +
                                 ", DC=" + std::to_string(DebugStep.load());
        ReportException("8200", std::string("XML>") + name + ", " + text);
        XMLTrace(std::string("XML>") + name + ", Exception, " + text);
    } catch (...) {
    }
}

void TICDEnvironment::SetXMLTraceSink(TTraceSink sink)
{
    // The same lock guards the copies made in XMLLoggingEvent and XMLExceptionEvent, so the sink
    // can be exchanged while texts are arriving.
    std::scoped_lock guard(xmlSinkLock_);
    xmlSink_ = std::move(sink);
}

void TICDEnvironment::XMLTrace(const std::string& text) noexcept
{
    // The switch controls only the output: callers have already built their text by now.
    // GetConfiguration tests the switch itself to avoid the masking work.
    if (RouterTraceOn()) TraceRouter(text);
}

// ---- status

void TICDEnvironment::SetXMLStatus(uint8_t status)
{
    // Changes and traces the status but does not judge whether a transition makes sense; that is
    // left to the callers. Setting the current status again is traced as a duplicate and changes
    // nothing.
    const uint8_t old = PagingStatus.load();
    if (old == status) {
        XMLTrace(std::string("XML>Status.Error(Duplicate), ") + MessageSystemStatusName(status));
        return;
    }
    XMLTrace(std::string("XML>Status, ") + MessageSystemStatusName(old) + " -> " + MessageSystemStatusName(status));
    PagingStatus.store(status);
}

void TICDEnvironment::StartUP()
{
    DebugStep.store(1000);
    try {
        const uint8_t status = PagingStatus.load();
        // Starting is allowed only from mssUnknown or mssStopped, so a second start while the
        // service is coming up or running leaves the library untouched.
        if (status != mssUnknown && status != mssStopped) {
            XMLTrace("XML>StartUP.Error(ICDEC_SERVERACTIVE)");
            return;
        }
        // The default appears twice for a reason: "30" stands in for a missing row, and 30 for a
        // text that does not parse. GetConfiguration sends the same two properties to the library
        // with the same defaults, so change them in both places.
        DefaultPageTimeout = ParseWholeInt(GetDBProperty("PAGE_TIMEOUT", "30"), 30);
        DefaultPageCallTimeout = ParseWholeInt(GetDBProperty("PAGE_CALL_TIMEOUT", "30"), 30);
        // When starting again after a stop, the previous library object is shut down and destroyed
        // before the new one is made, so two are not alive at once.
        if (paging_) paging_->TPGShutDown();
        paging_.reset();
        paging_ = std::make_unique<TTPAGING>(PagingLibrary);
        // Each callback copies and posts; the routing thread handles it.
        TICDRouteThread* thread = routeThread_.get();
        // The handlers are set before TPGStartUP, so events raised during start-up are not missed.
        // They capture the route thread as a plain pointer, so it has to exist at this point and
        // outlive the library object.
        paging_->SetEventHandler([this, thread](const char* record) {
            // The record is decoded into an owned copy inside the callback, because the posted
            // work runs later, when the library's pointer may no longer be valid.
            const common::TPagingEventRecord copy = common::DecodePagingEvent(record);
            thread->PostCTMessage([this, copy] { MessageServiceEvent(copy); });
        });
        paging_->SetLoggingHandler([this, thread](const std::string& text) {
            thread->PostCTMessage([this, text] { XMLLoggingEvent(text); });
        });
        paging_->SetExceptionHandler([this, thread](const std::string& text) {
            thread->PostCTMessage([this, text] { XMLExceptionEvent(text); });
        });
        // The status must be set before the library starts: its first status event, sub-code 1, is
        // accepted only in mssInitializingREQ.
        SetXMLStatus(mssInitializingREQ);
        const std::string document = GetConfiguration();
        const int32_t result = paging_->TPGStartUP(document);
        XMLTrace("XML>TPGStartUP()=" + std::to_string(result) + " [0x" + Hex8(result) + "]");
        // Zero is success. Another result puts the status at mssStopped, from which StartUP may be
        // tried again; the library object is kept until then.
        if (result != 0) {
            SetXMLStatus(mssStopped);
            XMLTrace("XML>TPGStartUP.Error(" + std::to_string(result) + "[0x" + Hex8(result) + "]");
        }
        DebugStep.store(1999);
    } catch (...) {
        const std::string debug = "DebugCode=" + std::to_string(DebugStep.load());
        ReportException("XML.StartUP", debug);
        XMLTrace("XML>StartUP," + TraceFields({"Exception", common::CurrentExceptionText()}));
    }
}

// The result is -1 when no library object exists. The object itself stays in place after the
// shutdown; a later StartUP destroys and replaces it.
int32_t TICDEnvironment::ShutdownXMLMessages()
{
    // The routing thread set mssShutdownREQ; the library stops its thread
    // before TPGShutDown returns, and nothing it sends later is delivered.
    return paging_ ? paging_->TPGShutDown() : -1;
}

// ---- configuration

std::string TICDEnvironment::GetDBProperty(const std::string& name, const std::string& fallback)
{
    try {
        TICDStaticDetails* details = StaticDetails();
        if (!details || !details->EnvironmentPropertyList) return fallback;
        auto& list = *details->EnvironmentPropertyList;
        const std::string key = EnvironmentPropertyKey("XMLMSGSRV", name, "");
        // The search returns the nearest position, which may hold a neighbouring row or none, so
        // the row's group and name are compared before its data is used. If HTTP_PORT is absent,
        // the row found has another name and the fallback is returned.
        const int index = list.FindNearestIndex(key);
        TEnvironmentProperty* property = list.GetObjectAt(index);
        if (property && property->Property_Unique.str() == "XMLMSGSRV" && property->Property_Name.str() == name)
            return property->Property_Data.str();
        return fallback;
    } catch (...) {
        ServiceStepFailed("GetDBProperty");
        // An exception gives an empty text and not the fallback, and a row with empty data also
        // comes back empty. Callers that need a number must allow for this.
        return {};
    }
}

// Builds the start-up document from the XMLMSGSRV properties, with a default for each leaf. The
// result is an empty string when building it throws.
std::string TICDEnvironment::GetConfiguration()
{
    try {
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("XMLMessageServiceConfiguration");
        pugi::xml_node service = root.append_child("MessageService");
        // Adds the listed leaves to a parent in the order given. Values are set as text, so
        // pugixml escapes markup characters in a property when the document is saved.
        auto leaves = [this](pugi::xml_node parent, std::initializer_list<TLeaf> list) {
            for (const TLeaf& leaf : list)
                parent.append_child(leaf.Element).text().set(GetDBProperty(leaf.Property, leaf.Default).c_str());
        };
        leaves(service, {{"HTTPPort", "HTTP_PORT", "6550"}});
        pugi::xml_node inband = service.append_child("InbandNotifications");
        leaves(inband, {{"Mode", "INBAND_BROADCAST_MODE", "1"},
                        {"RTPSourcePort", "RTP_SOURCE_PORT", "1100"},
                        {"NotifyMedia", "NOTIFY_MEDIA", "beep.wav"},
                        {"NotifyLength", "NOTIFY_LENGTH", "1000"},
                        {"NotifyVolume", "NOTIFY_VOLUME", "100"},
                        {"ReminderInterval", "REMINDER_INTERVAL", "20000"},
                        {"ReminderMedia", "REMINDER_MEDIA", "reminder.wav"}});
        leaves(inband.append_child("Multicast"), {{"RTPMulticastIP", "RTP_MULTICAST_IP", "239.254.1.2"},
                                                  {"RTPMulticastPortStart", "RTP_MULTICAST_START", "16384"},
                                                  {"RTPMulticastPortEnd", "RTP_MULTICAST_END", "16500"}});
        leaves(inband.append_child("Unicast"), {{"RTPDestinationPort", "RTP_DESTINATION_PORT", "6600"}});
        // These leaves follow InbandNotifications in the document because they are appended to the
        // same parent after it. Moving the block would change the element order the library
        // receives.
        leaves(service, {{"MaxDismiss", "MAX_DISMISS", "3"},
                         {"RequestTimeout", "REQUEST_TIMEOUT", "30000"},
                         {"PageTimeout", "PAGE_TIMEOUT", "30"},
                         {"PageCallTimeout", "PAGE_CALL_TIMEOUT", "30"},
                         {"DeviceListReportTime", "DEVICE_REFRESH_INTERVAL", "30"}});
        leaves(service.append_child("ForwardUserList"), {{"ItemsPreScreen", "FWD_MAX_DISPLAY_LINES", "5"},
                                                         {"DisplayLocation", "FWD_DISPLAY_LOCATION", "0"},
                                                         {"DisplayPhoneNumber", "FWD_DISPLAY_EXTENSION", "1"}});
        leaves(service, {{"ZELK", "ZELK", "0"}, {"ZelkSchema", "ZELK_SCHEMA", "zelksoap.xsd"}});
        std::ostringstream out;
        // Raw format writes no indentation or line breaks. The declaration is suppressed because
        // pugixml would otherwise write its own in addition to the one put in front below.
        doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
        // The declaration as the library has always been given it.
        std::string document = "<?xml version=\"1.0\"?>" + out.str();
        if (RouterTraceOn()) {
            // Every Password element masked.
            std::string masked = document;
            size_t at = 0;
            while ((at = masked.find("<Password>", at)) != std::string::npos) {
                // Ten is the length of the opening tag. With <Password>abc</Password> at position
                // 0, the value starts at 10 and ends at 13, its three characters become eight
                // asterisks, and adding 8 below moves on to 18, where the closing tag begins.
                at += 10;
                // An element left unclosed has the mask put in front of the rest.
                const size_t end = masked.find("</Password>", at);
                masked.replace(at, end == std::string::npos ? 0 : end - at, "********");
                if (end == std::string::npos) break;
                at += 8;
            }
            TraceRouter("XML>GetConfiguration,\"XML:" + masked);
        }
        return document;
    } catch (...) {
        ServiceStepFailed("GetConfiguration");
        return {};
    }
}

// ---- loads

std::string TICDEnvironment::GetDeviceSerialNo(const std::string& extension)
{
    try {
        // The cast gives null both when there is no telephony interface and when it is of another
        // type; either way the phone is treated as having no information.
        auto* api = dynamic_cast<server::TTSAPI*>(TTSAPI());
        const TTAPIDeviceInformation* info = api ? api->GetDeviceInformation(extension) : nullptr;
        if (!info) {
            XMLTrace("XML>GetDeviceSerialNo.GetDeviceInformation.Error," + TraceFields({extension}));
            return {};
        }
        // The address is read from the driver's Name field with the field's size as the limit, so
        // a text that fills it without a terminator is not read past its end.
        const std::string mac = common::BoundedText(info->Name, sizeof info->Name);
        XMLTrace("XML>GetDeviceSerialNo.GetDeviceInformation.Complete," + TraceFields({extension, "MAC=" + mac}));
        return mac;
    } catch (...) {
        // A failing lookup counts as an unknown address, so one phone cannot stop LoadDevices.
        return {};
    }
}

namespace {

std::string PropertyData(const TExtensionDirectoryNode& node, const char* property)
{
    // A property the node does not have gives an empty text, so callers need no null test.
    const TContactItemPair* pair = node.PropertyPair(property);
    return pair ? pair->Property_Data : std::string();
}

}  // namespace

void TICDEnvironment::LoadDevices()
{
    DebugStep.store(10000);
    XMLTrace("XML>LoadDevices");
    TICDStaticDetails* details = StaticDetails();
    if (!details || !details->ExtensionDirectory || !paging_) return;
    TExtensionDirectory& directory = *details->ExtensionDirectory;
    try {
        // The driver is asked for missing MAC addresses outside the
        // directory's lock; they are stored under it.
        std::vector<std::string> missing;
        {
            TLockHold directoryHold(directory);
            for (int i = 0; i < directory.Count(); ++i)
                if (TExtensionDirectoryNode* node = directory.Items(i); node && node->MACAddress.empty())
                    missing.push_back(node->Extension);
        }
        std::map<std::string, std::string> found;
        // The lookups run between the two holds of the directory, which may change meanwhile. The
        // results are therefore keyed by extension and not by position.
        for (const std::string& extension : missing) found[extension] = GetDeviceSerialNo(extension);
        DebugStep.store(11000);
        {
            TLockHold directoryHold(directory);
            for (int i = 0; i < directory.Count(); ++i) {
                TExtensionDirectoryNode* node = directory.Items(i);
                if (!node) continue;
                // The address is tested again because someone may have filled it in between; an
                // existing one is kept. A node added since the first pass is not in the map and is
                // sent with an empty address.
                if (node->MACAddress.empty()) {
                    const auto it = found.find(node->Extension);
                    if (it != found.end()) node->MACAddress = it->second;
                }
                const std::string display = node->GetDisplayName();
                const std::string location = PropertyData(*node, "CPN000043");
                // The library is called while the directory is held, which keeps the node valid
                // for the call and its trace. The result is only traced, so one refused phone does
                // not stop the others.
                const int32_t result =
                    paging_->TPGUpdateDeviceConfiguration(node->Extension, node->MACAddress, display, location);
                XMLTrace("XML>LoadDevices.TPGUpdateDeviceConfiguration," +
                         TraceFields({node->Extension, "MAC:" + node->MACAddress,
                                      "FN:" + PropertyData(*node, "CPN000003"), "LN:" + PropertyData(*node, "CPN000005"),
                                      "Display:" + display, "Location:" + location,
                                      RtcField(result)}));
            }
        }
        DebugStep.store(19999);
    } catch (...) {
        ServiceStepFailed("LoadDevices");
    }
}

void TICDEnvironment::LoadGroups()
{
    XMLTrace("XML>LoadGroups");
    // Both fetch functions are optional callbacks. Without the first nothing is loaded; without
    // the second the groups are added but stay without phones.
    if (!paging_ || !FetchPagingGroups) return;
    try {
        for (const TPagingGroupRow& group : FetchPagingGroups()) {
            const int32_t result = paging_->TPGAddGroup(group.Reference, group.Name, group.Location);
            XMLTrace("XML>LoadGroups.TPGAddGroup," + TraceFields({"DGU:" + group.Reference, "DGN:" + group.Name,
                                                                   "DGL:" + group.Location,
                                                                   RtcField(result)}));
            auto& phones = PagingGroups[group.Reference];
            // The member map is emptied before it is refilled, so phones taken out of the group
            // since the last load do not remain.
            phones.clear();
            if (!FetchPagingGroupMembers) continue;
            for (const TPagingGroupMember& m : FetchPagingGroupMembers(group.Reference)) {
                const int32_t added = paging_->TPGAddGroupDevice(group.Reference, m.DeviceNumber);
                XMLTrace("XML>LoadGroups.TPGAddGroupDevice," +
                         TraceFields({"DGU:" + group.Reference, "CUR:" + m.ContactReference, "NUR:" + m.NumberReference,
                                      "BLF:" + m.BLF, "DN:" + m.DeviceNumber, "DT:" + m.DeviceType,
                                      RtcField(added)}));
                // The pointer is null when the device list does not know the number. The number is
                // still kept as a member, so readers of PagingGroups must test the pointer.
                phones[m.DeviceNumber] = DeviceList().FindDevice(m.DeviceNumber.c_str());
            }
        }
    } catch (...) {
        ServiceStepFailed("LoadGroups");
    }
}

void TICDEnvironment::LoadReply()
{
    XMLTrace("XML>LoadReply");
    TICDStaticDetails* details = StaticDetails();
    if (!paging_ || !details || !details->MessageGroupList) return;
    try {
        auto& groups = *details->MessageGroupList;
        TMessageGroup* chosen = nullptr;
        // The loop ends at the first group of type "ACK"; further groups of that type are not
        // read. Without one, no reply texts are sent to the library.
        for (int i = 0; i < groups.Count() && !chosen; ++i) {
            TMessageGroup* group = groups.GetObjectAt(i);
            if (group && group->Message_Type.str() == "ACK") chosen = group;
        }
        if (!chosen) return;
        const std::string reference = chosen->Message_Group_Unique.str();
        XMLTrace("XML>LoadReply.Record," + TraceFields({"MGU:" + reference, "MD:" + chosen->Message_Description.str(),
                                                         "MC:" + chosen->Message_Category.str()}));
        std::vector<TMessageGroupItem*> items;
        for (int i = 0; i < chosen->Items.Count(); ++i)
            if (TMessageGroupItem* item = chosen->Items.GetObjectAt(i)) items.push_back(item);
        for (TMessageGroupItem* item : items) {
            // Display_Seq goes along as the number of the reply, with its display name and its
            // content. A refused reply is traced and the next one is still sent.
            const int32_t result = paging_->TPGAddReplyMessage(item->Display_Seq, item->Display_Name.str(),
                                                               item->Default_Content.str());
            XMLTrace("XML>LoadReply.TPGAddReplyMessage," +
                     TraceFields({"MGU:" + reference, "MGI:" + item->Message_Item_Unique.str(),
                                  "DisplaySeq:" + std::to_string(item->Display_Seq), "Display:" + item->Display_Name.str(),
                                  "Reply:" + item->Default_Content.str(), RtcField(result)}));
        }
    } catch (...) {
        ServiceStepFailed("LoadReply");
    }
}

// ---- fail-over

void TICDEnvironment::Failover()
{
    XMLTrace("XML>Failover");
    try {
        // From the last to the first; each reply removes its transaction.
        std::vector<std::string> references;
        for (const auto& [reference, transaction] : xmlTransactions_) references.push_back(reference);
        for (auto it = references.rbegin(); it != references.rend(); ++it) {
            // Looked up again at its turn, since handling an earlier reply may already have
            // removed it.
            TMessageTransaction* transaction = FindXMLTransaction(*it);
            if (!transaction) continue;
            if (!transaction->Confirmed) {
                // Set before the "FAIL" reply for the same reason as in PagingFailure: PagingReply
                // would otherwise send a success answer. A transaction confirmed earlier skips the
                // error answer but still gets the reply that ends it.
                transaction->Confirmed = true;
                XMLTrace("XML>Failover, Error(ICDEC_SERVERNOTACTIVE), TR=" + transaction->Reference +
                         ", TN=" + std::to_string(transaction->InvokeId));
                AnswerTransaction(*transaction, common::ICDEC_SERVERNOTACTIVE, false);
            }
            CreateXMLReply("FAIL", transaction);
        }
    } catch (...) {
        ServiceStepFailed("Failover");
    }
}

void TICDEnvironment::FailoverDevices()
{
    XMLTrace("XML>FailoverDevices");
    const common::TDateTime now = Now();
    std::vector<TDeviceQueueItem*> changed;
    {
        TDeviceQueueList& list = DeviceList();
        {
            TLockHold listHold(list);
            for (int32_t i = 0; i < list.Count(); ++i) {
                TDeviceQueueItem* device = list.Item(i);
                // Phones already out of service are passed over, so they raise no event. The
                // capability flag is left alone; with the service flag cleared, the next status
                // report from a capable phone meets the condition in PagingDeviceStatus that sends
                // its messages again.
                if (!device || !device->MessageReplyFlags[1]) continue;
                device->MessageReplyFlags[1] = false;
                XMLTrace("XML>FailoverDevices, \"" + device->Number() + "\", Capability=" +
                         (device->MessageReplyFlags[0] ? "Y" : "N") + ", Service=N, MAC=" + device->DeviceMAC.str());
                changed.push_back(device);
            }
        }
    }
    // The feature events are raised once the list's lock is given back.
    (void)now;
    for (TDeviceQueueItem* device : changed) common::FireEvent(OnDeviceFeatureEvent, device);
}

// ---- the library's texts

void TICDEnvironment::XMLLoggingEvent(const std::string& text)
{
    TTraceSink sink;
    {
        std::scoped_lock guard(xmlSinkLock_);
        // The sink is copied under the lock and called after the lock is released, so a slow sink
        // does not hold up SetXMLTraceSink, and a sink may even replace itself.
        sink = xmlSink_;
    }
    // Without a sink the library's log text is dropped, whereas XMLExceptionEvent falls back to
    // the router trace.
    if (!sink) return;
    // A sink that throws gets one more try; after that the text is lost and nothing is thrown into
    // the CT loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            sink("|X|" + text);
            return;
        } catch (...) {
        }
    }
}

void TICDEnvironment::XMLExceptionEvent(const std::string& text)
{
    TTraceSink sink;
    {
        std::scoped_lock guard(xmlSinkLock_);
        sink = xmlSink_;
    }
    // The whole body is repeated after a first failure. If the sink succeeded and the error event
    // threw, the second round writes the line once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (sink)
                sink("|X|" + TraceFields({"Exception", text}));
            else
                XMLTrace("XML>" + TraceFields({"Exception", text}));
            common::FireEvent(OnErrorEvent, this, std::string("XML"), std::string(), text, std::string());
            return;
        } catch (...) {
            if (attempt == 0) continue;
            try {
                // After the second failure one line is written with both texts: the exception that
                // stopped the reporting as Message, and the library's original text as Debug. If
                // that fails too, it is given up silently.
                const std::string line = TraceFields({"Exception", "Message:" + common::CurrentExceptionText(),
                                                      "Debug:" + text});
                if (sink)
                    sink("|X|" + line);
                else
                    XMLTrace("XML>" + line);
            } catch (...) {
            }
        }
    }
}

}  // namespace server
