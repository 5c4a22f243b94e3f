// The receive walk of the multi-session client, fed messages as bytes: which
// events a message raises, in which order and with which data, and what
// happens to records that are cut short or whose lengths lie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/multisession/TPermissionsList.h"
#include "common/multisession/tests/SessionProbe.h"
#include "common/protocol/AgentQueueStatsRecord.h"
#include "common/protocol/CTEventRecords.h"
#include "common/protocol/CalendarRecords.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/DeviceStatusRecords.h"
#include "common/protocol/RecordChange.h"
#include "common/protocol/Security.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/StatisticsRecords.h"

namespace common {
namespace {

using namespace testsupport;

// Builds an agent details record from its layout, so the values stand in the layout's order with
// the type each field asks for. All but the login name and the password are empty or zero. The
// password goes in scrambled, as the walk is expected to hand it out unscrambled: "s3cret" here
// comes back as "ann/s3cret" in the summary.
std::string AgentDetails(uint32_t invoke, const std::string& login, const std::string& password)
{
    const TDataRecordLayout* layout = DataRecordLayout(cdrAgentDetails);
    TDataRecord r;
    r.Header = {cdrAgentDetails, rscData, invoke};
    for (const TDataField& f : layout->Fields) {
        const std::string name = f.Name;
        if (f.Kind == TDataFieldKind::Text || f.Kind == TDataFieldKind::Flag)
            r.Fields.emplace_back(name == "Login_Name" ? login
                                  : name == "Password" ? EncodeText(password, kPasswordScrambleKey)
                                                       : std::string());
        else if (f.Kind == TDataFieldKind::Float64)
            r.Fields.emplace_back(0.0);
        else
            r.Fields.emplace_back(int64_t{0});
    }
    std::string out;
    EXPECT_TRUE(AppendDataRecord(out, r));
    return out;
}

// Fills an item record of the given type by its layout: 7 in the number fields, the name in
// Property_Name and "x" in the other fields. Another type may be passed to get a well-formed
// record of that layout, which a case then damages.
std::string EnvironmentProperty(uint32_t invoke, const std::string& name, uint16_t type = sirEnvironmentProperty)
{
    TItemRecord r;
    r.Header = {type, rscData, invoke};
    for (const TItemField& f : ItemRecordLayout(type)->Fields) {
        if (f.Kind == TItemFieldKind::Int32 || f.Kind == TItemFieldKind::Byte)
            r.Fields.emplace_back(int64_t{7});
        else
            r.Fields.emplace_back(std::string(f.Name) == "Property_Name" ? name : std::string("x"));
    }
    std::string out;
    EXPECT_TRUE(AppendItemRecord(out, r));
    return out;
}

// Builds a record change for up to three keys. The fixed invoke identifier 9 shows up in the
// expected text: kind 64 with the keys "C1" and "S" gives "26:64:9:C1S".
std::string RecordChange(uint16_t kind, uint16_t state, const std::string& a, const std::string& b = {},
                         const std::string& c = {})
{
    TRecordChange change = RecordChangeOf(a, b, c, kind, 2, state);
    change.InvokeIdentifier = 9;
    return EncodeRecordChange(change);
}

// The record is given no invoke identifier, and the walk reports 0 for it: state 4 of AGT000003 is
// expected as "7:7:0:AGT000003/4".
std::string AgentState(uint16_t state, const std::string& agent)
{
    TAgentStateRecord r;
    r.State = state;
    r.Instigator = 2;
    r.AgentReference = agent;
    std::string out;
    AppendAgentStateRecord(out, r);
    return out;
}

// The data state is the number after the slash in the summary, so state 3 of FWD000001 is expected
// as "14:14:0:FWD000001/3".
std::string Forwarding(const std::string& reference, uint16_t dataState)
{
    TAgentForwardRecord r;
    r.ForwardReference = reference;
    r.DataState = dataState;
    std::string out;
    AppendAgentForwardRecord(out, r);
    return out;
}

// Builds one of two record types that both report a location. Type 241 carries both texts; any
// other type gives a record 107, which takes the first text as its destination number and ignores
// the second.
std::string Location(uint16_t type, uint16_t subCode, const std::string& a, const std::string& b)
{
    std::string out;
    if (type == 241) {
        TModuleVersionRecord r;
        r.Header = {241, subCode, 3};
        r.Name = a;
        r.Version = b;
        EXPECT_TRUE(AppendModuleVersionRecord(out, r));
    } else {
        TAgentLocationRecord r;
        r.Header = {107, subCode, 3};
        // Comes back as the event's item type, the 2 after the slash in "2:2:3:2002/2".
        r.DestinationKind = 2;
        r.DestinationNumber = a;
        AppendAgentLocationRecord(out, r);
    }
    return out;
}

// ---- realtime and broadcast records, written by the server's codecs ----

std::string Module(uint32_t invoke)
{
    std::string out;
    AppendModuleRecord(out, invoke, "MOD000001", 1);
    return out;
}

// The leading 4 is the invoke identifier the tests expect back, as in "5:2:4:QUE000001"; the four
// numbers after the queue are filler that no test looks at.
std::string QueueStatus(const std::string& queue)
{
    std::string out;
    AppendQueueStatusRecord(out, {4, queue, 1, 2, 3, 4});
    return out;
}

// The kind decides whether the reference needs a right: without a permission set the tests expect
// kind 3 to pass, and kind 1, a queue, to be held back.
std::string Delivery(uint16_t kind, const std::string& reference)
{
    TDeliveryRecord r;
    r.InvokeId = 4;
    r.ObjectType = kind;
    r.Reference = reference;
    std::string out;
    AppendDeliveryRecord(out, r);
    return out;
}

// Any of the three references may be empty. The status filter looks at them, so the callers choose
// which one, if any, could let the record through.
std::string CallDetails(const std::string& queue, const std::string& agent, const std::string& resource)
{
    TCallRecord r;
    r.InvokeId = 4;
    r.CurrentQueue = queue;
    r.Agent = agent;
    r.ResourceGroup = resource;
    std::string out;
    AppendCallRecord(out, r);
    return out;
}

// The owner is the second field, the one Summary reads from a fixed record. The kind is written as
// text, as are all fields of this record.
std::string DeviceSnapshot(int32_t kind, const std::string& owner)
{
    TFixedRecord r;
    r.Header = {sfrDeviceSnapshot, rscData, 8};
    r.Fields = {std::to_string(kind), owner, "Desk", "0", "", "", ""};
    std::string out;
    EXPECT_TRUE(AppendServerFixedRecord(out, r));
    return out;
}

// One call and, if asked for, one message in a single record. The walk raises event 19 for the
// calls and event 36 for the messages from the same object, so both summaries read "1/1"; without
// a message only "19:0:9:1/0" is expected.
std::string DeviceCallSnapshot(uint8_t kind, bool withMessage)
{
    TDeviceStatusRecord r;
    r.InvokeId = 9;
    r.Device = "2001";
    r.ConfigurationKind = kind;
    r.ConfigurationReference = "RES000001";
    r.Calls.push_back({7, false, 3, 2, 1, 1, "01632960001", "2001"});
    if (withMessage) r.Messages.push_back({"MSG000001", false, 1, 2, 3, "a", "b"});
    std::string out;
    AppendDeviceStatusRecord(out, r);
    return out;
}

// Three records in one message, one for each kind of body, with the invoke identifiers 1 to 3. The
// event types expected for them are 1, 2 and 4, and each body has a value of its own to be known
// by: destination 2002, call instance 77 and digit 9.
std::string CTEvents()
{
    std::string out;
    AppendCTEventRecord(out, 1, TCTEnvironmentRecord{1, 2, 3, "2001", 4, "2002"});
    TCTCallRecord call;
    call.Device = "2001";
    call.CallInstance = 77;
    AppendCTEventRecord(out, 2, call);
    AppendCTEventRecord(out, 3, TCTMediaRecord{5, "2001", 77, 1, 2, 9});
    return out;
}

std::string QueueAgentHandling()
{
    TAgentQueueStatsRecord r;
    r.InvokeId = 6;
    r.QueueReference = "QUE000001";
    r.AgentReference = "AGT000001";
    std::string out;
    AppendAgentQueueStatsRecord(out, r);
    return out;
}

// A record that is nothing but its header. The walk has to step over exactly that much to find the
// next marker.
std::string Marker(uint16_t type, uint32_t invoke)
{
    std::string out;
    AppendRecordHeader(out, TRecordHeader{type, rscData, invoke});
    return out;
}

// Writes a set of two meetings and then sets its item count to the claimed number. With 2 the set
// is sound and raises both meetings; with 3 it promises an item that is not there, and neither
// meeting may be raised.
std::string Meetings(int32_t claimed)
{
    std::string out;
    TCalendarSetWriter writer(out, calMeetings, 5);
    TCalendarMeetingItem m;
    m.MeetingRef = "MTG000001";
    AppendCalendarItem(writer.Entry(), m);
    m.MeetingRef = "MTG000002";
    AppendCalendarItem(writer.Entry(), m);
    writer.Close();
    // Patched after the writer has closed the set, so that the claimed count is the one that
    // stays.
    PutUInt32(out, 8, static_cast<uint32_t>(claimed));
    return out;
}

// Builds a record 96 with an empty call component. The test table follows it with a confirmation
// that is expected as "2:30:1": the event type 30 of this record is still in place when the
// confirmation is raised.
std::string SecondCallInformation()
{
    std::vector<uint8_t> image;
    WriteComponentImage(TICDAgentCallData{}, image);
    TCallInformationHead head;
    head.Header = {96, rscData, 12};
    // The length leaves out the 8 bytes of the record header, so they are taken off the sum of
    // head and component.
    head.Length = static_cast<int32_t>(CallInformationHeadSize + image.size() - 8);
    std::string out;
    AppendCallInformationHead(out, head);
    // Puts the type in again after the head is written, so the record is a 96 whatever type the
    // head's writer puts there.
    PutUInt16(out, 0, 96);
    out.append(image.begin(), image.end());
    return out;
}

// A call information record whose component cannot be read.
std::string UnreadableCallInformation()
{
    TCallInformationHead head;
    head.Header = {17, rscData, 12};
    // The length is true, with 4 for the bytes appended below. Only the component is bad, so the
    // walk can step over the record and still raise the confirmation that follows.
    head.Length = static_cast<int32_t>(CallInformationHeadSize + 4 - 8);
    std::string out;
    AppendCallInformationHead(out, head);
    out.append("\xff\xff\xff\xff");
    return out;
}

// A user message whose component cannot be read.
std::string UnreadableUserMessage()
{
    std::string out;
    // Unlike the call information above, nothing here tells the walk how long the component is.
    // Once it cannot be read, the start of the next record is unknown.
    AppendUserMessageEventHead(out, {{26, rscData, 3}, "AGT000002", 1});
    out.append("\xff\xff\xff\xff");
    return out;
}

// Boils the current event down to one short text by which a case can tell its data. The order of
// the tests matters: the kinds of object with a value of their own come first, and the session's
// properties serve for events whose object says nothing. It has to run inside the handler, while
// EventObject still points at the record.
std::string Summary(const TICDQuarnMultiSession& s)
{
    const TICDEventObject& object = s.EventObject();
    if (const auto* m = std::get_if<const TCalendarMeetingItem*>(&object)) return (*m)->MeetingRef;
    if (const auto* d = std::get_if<const TDeviceStatusRecord*>(&object))
        return std::to_string((*d)->Calls.size()) + "/" + std::to_string((*d)->Messages.size());
    if (const auto* c = std::get_if<const TCTCallRecord*>(&object)) return std::to_string((*c)->CallInstance);
    if (const auto* e = std::get_if<const TCTEnvironmentRecord*>(&object)) return (*e)->Destination;
    if (const auto* m = std::get_if<const TCTMediaRecord*>(&object)) return std::to_string((*m)->Digit);
    if (const auto* d = std::get_if<const TDeliveryRecord*>(&object)) return (*d)->Reference;
    if (const auto* m = std::get_if<const TModuleRecord*>(&object)) return (*m)->Reference;
    if (const auto* f = std::get_if<const TFixedRecord*>(&object)) return (*f)->Fields.at(1);
    if (const auto* q = std::get_if<const TAgentQueueStatsRecord*>(&object)) return (*q)->AgentReference;
    // Tested before the extension, so that a confirmation with a location shows its item type, as
    // in "2:2:3:2002/2", and not its extension.
    if (s.Props().EventType == iceConfirmation && !s.Props().EventLocation.empty())
        return s.Props().EventLocation + "/" + std::to_string(s.Props().EventItemType);
    // This is the location event: name and version of a record 241 arrive as location and
    // extension, giving "HQ/2001".
    if (!s.Props().EventExtension.empty()) return s.Props().EventLocation + "/" + s.Props().EventExtension;
    if (const auto* f = std::get_if<const TAgentForwardRecord*>(&s.EventObject()))
        return (*f)->ForwardReference + "/" + std::to_string(s.Props().EventDataState);
    if (s.Props().EventType == iceAgentState) return s.Props().UniqueReference + "/" + std::to_string(s.Props().EventStatusCode);
    const TICDEventObject& o = s.EventObject();
    // The first value of the row, which is the row's own reference in the community sets used here
    // ("C1", "C2", "C3").
    if (const auto* row = std::get_if<const TICDRecordSetItem*>(&o))
        return std::get<std::string>((*row)->Row.at(0));
    if (const auto* data = std::get_if<const TDataRecord*>(&o)) {
        // Login_Name and the unscrambled Password.
        return std::get<std::string>((*data)->Fields.at(2)) + "/" + std::get<std::string>((*data)->Fields.at(4));
    }
    // The second field; for an environment property that is its name, "JOB" in the single item
    // case.
    if (const auto* item = std::get_if<const TItemRecord*>(&o)) return std::get<std::string>((*item)->Fields.at(1));
    if (const auto* info = std::get_if<const TICDSessionInformation*>(&o))
        return (*info)->AgentReference + "/" + std::to_string((*info)->Status);
    // The text of a text reply that was read whole. When its length lies the indicator is expected
    // to be off, and the event then has no summary at all.
    if (s.Props().EventIndicator) return s.Props().EventName;
    // The two keys are joined without a separator, so "C1" and "S" read "C1S". With both empty the
    // result is empty and Text leaves the summary out.
    return s.Props().EventUniqueRef + s.Props().EventSecondaryUniqueRef;
}

// One row of the walk's test table: a whole message and all that may come of it. Both lists are
// complete, so an event or a failure line too many fails the case just as a missing one does. The
// name also becomes part of the test's name.
struct TWalkCase {
    const char* Name;
    std::string Message;
    // event:EventType:InvokeIdentifier[:summary] of each raised event
    std::vector<std::string> Raised;
    // How each failure line begins: a decoder's own debug text (its quoted
    // text, then the message), then every error line.
    std::vector<std::string> Failures;
};

// The failure lines of a walk: the debug lines that are a decoder's own
// text (a first quoted field ending in a colon), then the error lines.
std::vector<std::string> FailureLines(const TSessionProbe& probe)
{
    // Debug lines come first and error lines after them, whatever order they were written in. A
    // failure that writes to both therefore lists its debug text first in the table.
    std::vector<std::string> lines;
    for (const std::string& d : probe.Debug) {
        // Looks for the closing quote of a first quoted field; a line that does not open with a
        // quote is passed over. For "CommunityDetailsEvent:" the opening quote is at 0, the
        // closing one at 23 and the colon at 22, so the line counts as a failure.
        const size_t close = d.size() > 1 && d[0] == '"' ? d.find('"', 1) : std::string::npos;
        if (close != std::string::npos && d[close - 1] == ':') lines.push_back(d);
    }
    lines.insert(lines.end(), probe.Errors.begin(), probe.Errors.end());
    return lines;
}

// Writes a raised event in the table's form. A row "C1" of a community set with the invoke
// identifier 4 becomes "17:64:4:C1"; an event without a summary ends after the identifier, as in
// "2:0:11".
std::string Text(const TRaised& r)
{
    std::string s = std::to_string(r.Event) + ":" + std::to_string(r.EventType) + ":" + std::to_string(r.InvokeIdentifier);
    if (!r.Summary.empty()) s += ":" + r.Summary;
    return s;
}

class TReceiveWalk : public ::testing::TestWithParam<TWalkCase> {};

// Each case has a session of its own, so no login, permission or property is carried from one case
// to the next. The message goes in with a single call, and events and failure lines are compared
// only after the walk has returned.
TEST_P(TReceiveWalk, RaisesTheEventsOfItsRecordsInOrder)
{
    TSessionProbe probe;
    probe.Summarise = Summary;
    probe.Session.ClientReceiveEvent(GetParam().Message);
    std::vector<std::string> raised;
    for (const TRaised& r : probe.Raised) raised.push_back(Text(r));
    EXPECT_EQ(raised, GetParam().Raised);
    const std::vector<std::string> lines = FailureLines(probe);
    // An assertion that ends the test, because the loop below indexes the expected failures by the
    // number of lines found.
    ASSERT_EQ(lines.size(), GetParam().Failures.size()) << ::testing::PrintToString(lines);
    // The expected text has to stand at position 0 of the line. Only the beginning is compared, so
    // the wording after it may change without breaking the table.
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(GetParam().Failures[i], 0), 0u) << lines[i];
}

std::string Cut(const std::string& record, size_t keep) { return record.substr(0, keep); }

// Overwrites four bytes of a finished record to make a count or a length lie. The record is taken
// by value, so a shared constant passed in keeps its own bytes, and the record's size does not
// change.
std::string WithUInt32(std::string record, size_t at, uint32_t value)
{
    PutUInt32(record, at, value);
    return record;
}

// Builds a text reply and then overwrites the text's length at byte 12. Claiming 4 for "done"
// leaves the record sound; claiming 200 makes the text run past the message. Result 1 is expected
// back as event 2 and result 2 as event 3.
std::string TextReply(int32_t invoke, uint16_t result, const std::string& text, uint16_t claimed)
{
    std::string out;
    AppendTextReply(out, invoke, result, result == 2 ? 17 : 0, text);
    PutUInt16(out, 12, claimed);
    return out;
}

// These constants are initialised in the order they stand in. SetLong copies Set3, so it has to
// stay below it.
const std::string Set3 = TextSet(cfrCommunitySet, {{"C1", "One", "Y", ""}, {"C2", "Two", "N", ""}, {"C3", "Three", "N", ""}}, 4);
// A set whose head claims three rows but holds two.
const std::string Set3Lying = WithUInt32(TextSet(cfrCommunitySet, {{"C1", "One", "Y", ""}, {"C2", "Two", "N", ""}}, 4), 12, 3);
// A set whose length word runs past the message.
const std::string SetLong = WithUInt32(Set3, 8, static_cast<uint32_t>(Set3.size() + 1));
// A sound record, used as it is by one case and as the source of the damaged copy below, which
// therefore has to follow it.
const std::string Property = EnvironmentProperty(6, "JOB");
// The item's first text claims more bytes than the record holds.
const std::string PropertyLying = WithUInt32(Property, 16, 1000);
// A message group (texts with 16-bit lengths) whose first text runs past.
const std::string MessageGroupLying = WithUInt32(EnvironmentProperty(7, "", sirMessageGroup), 16, 1000);

// Most messages end or begin with a confirmation, because what happens to it shows whether the
// walk could go on. After a bad record with a believable length the confirmation is still raised:
// Set3Lying raises neither of its two good rows, then "2:0:1". After a record of unknown type, or
// one cut short, the walk stops and only the events before it count: of confirmation 1, failure 2,
// unknown and confirmation 3, the first two are expected. An unknown type stops the walk without a
// failure line.
INSTANTIATE_TEST_SUITE_P(
    Messages, TReceiveWalk,
    ::testing::Values(
        TWalkCase{"confirmation then reply start", Confirmation(11) + ConfigStart(12), {"2:0:11", "17:100:12"}, {}},
        TWalkCase{"unknown first", std::string("\x05\x00\x01\x00\x00\x00\x00\x00", 8) + Confirmation(1), {}, {}},
        TWalkCase{"unknown after two", Confirmation(1) + Failure(2, 7) + std::string(8, '\x7f') + Confirmation(3),
                  {"2:0:1", "3:0:2"}, {}},
        TWalkCase{"keep-alive request, then confirmation", KeepAlive(rscRequest, 5) + Confirmation(6), {"2:0:6"}, {}},
        TWalkCase{"keep-alive reply", KeepAlive(rscReply, 5), {"256:0:5"}, {}},
        TWalkCase{"keep-alive with another sub-code", KeepAlive(2, 5), {}, {}},
        TWalkCase{"failure code", Failure(8, 20), {"3:0:8"}, {}},
        TWalkCase{"confirmation cut short", Confirmation(1) + Cut(Confirmation(2), 10), {"2:0:1"},
                  {"\"CRE:\",\"E:Dropped record 1 cut short"}},
        TWalkCase{"header cut short", Confirmation(1) + "\x01\x00\x01", {"2:0:1"},
                  {"\"CRE:\",\"E:Dropped record cut short"}},
        TWalkCase{"item set of three", Set3, {"17:64:4:C1", "17:64:4:C2", "17:64:4:C3"}, {}},
        TWalkCase{"item set claiming more rows than it holds", Set3Lying + Confirmation(1), {"2:0:1"},
                  {"\"CommunityDetailsEvent:\"record 213"}},
        TWalkCase{"item set longer than the message", Confirmation(1) + SetLong, {"2:0:1"},
                  {"\"CRE:\",\"E:Dropped record 213 with a length past"}},
        TWalkCase{"single item", Property + ConfigEnd(6), {"17:29:6:JOB", "17:101:6"}, {}},
        TWalkCase{"single item whose fields lie", PropertyLying + Confirmation(1), {"2:0:1"},
                  {"\"EnvironmentPropertyRecordEvent:\"record 154"}},
        TWalkCase{"text reply with its text", TextReply(3, 1, "done", 4), {"2:2:3:done"}, {}},
        // The record counts its head alone; the text's bytes left over are
        // too short for a record.
        TWalkCase{"text reply whose text runs past", TextReply(3, 2, "done", 200), {"3:3:3"},
                  {"\"CRE:\",\"E:Dropped record cut short"}},
        TWalkCase{"agent details, password unscrambled", AgentDetails(21, "ann", "s3cret"), {"17:1:21:ann/s3cret"}, {}},
        TWalkCase{"agent details cut short", Cut(AgentDetails(21, "ann", "pw"), 495), {},
                  {"\"CRE:\",\"E:Dropped record 63 cut short"}},
        TWalkCase{"logon of another agent", LogonReply(3, 2, "AGT000002", "Bea"), {"4:0:0:AGT000002/2"}, {}},
        TWalkCase{"logon refused for an agent without rights", LogonReply(3, 5, "AGT000002"), {}, {}},
        TWalkCase{"record change", Confirmation(1) + RecordChange(64, 2, "C1", "S"), {"2:0:1", "26:64:9:C1S"}, {}},
        TWalkCase{"record change with bytes after its keys", RecordChange(64, 2, "C1", "S") + Confirmation(1), {},
                  {"\"IICDProcessContactChangeEvent:\"record 233"}},
        TWalkCase{"agent state and forwarding", AgentState(4, "AGT000003") + Forwarding("FWD000001", 3),
                  {"7:7:0:AGT000003/4", "14:14:0:FWD000001/3"}, {}},
        TWalkCase{"agent state cut short", Cut(AgentState(4, "AGT000003"), 23), {},
                  {"\"CRE:\",\"E:Dropped record 14 cut short"}},
        TWalkCase{"location and item confirmation", Location(241, rscReply, "HQ", "2001") + Location(107, rscReply, "2002", ""),
                  {"35:0:3:HQ/2001", "2:2:3:2002/2"}, {}},
        TWalkCase{"location whose text runs past", Location(241, rscReply, "HQ", "2001").substr(0, 17), {},
                  {"\"CRE:\",\"E:"}},
        TWalkCase{"status block markers", ConfigStart(1).replace(0, 1, "\x4f") + ConfigStart(1).replace(0, 1, "\x51"),
                  {"5:104:1", "5:101:1"}, {}},
        // Realtime status records without a permission set: only what
        // needs no rights passes.
        TWalkCase{"module status needs no rights", Module(4), {"5:9:4:MOD000001"}, {}},
        TWalkCase{"queue status without rights", QueueStatus("QUE000001") + Confirmation(5), {"2:0:5"}, {}},
        TWalkCase{"call delivery of the system passes, of a queue without rights not",
                  Delivery(3, "SYS") + Delivery(1, "QUE000001") + Delivery(7, ""), {"5:5:4:SYS"}, {}},
        TWalkCase{"call details without any reference", CallDetails("", "", "") + Confirmation(5), {"2:0:5"}, {}},
        TWalkCase{"realtime status cut short", Confirmation(1) + Cut(Module(4), 19), {"2:0:1"},
                  {"\"CRE:\",\"E:Dropped record 136 cut short"}},
        TWalkCase{"device snapshot of kind 3 passes, of a resource without rights not",
                  DeviceSnapshot(0, "RES000001") + DeviceSnapshot(3, "OWN000001"), {"18:0:8:OWN000001"}, {}},
        TWalkCase{"device call snapshot raises its calls and its messages", DeviceCallSnapshot(3, true),
                  {"19:0:9:1/1", "36:0:9:1/1"}, {}},
        TWalkCase{"device call snapshot without messages", DeviceCallSnapshot(3, false), {"19:0:9:1/0"}, {}},
        TWalkCase{"device call snapshot of a resource without rights", DeviceCallSnapshot(0, true), {}, {}},
        TWalkCase{"device call snapshot whose entries lie",
                  WithUInt32(DeviceCallSnapshot(3, true), 12, 2) + Confirmation(1), {"2:0:1"},
                  {"\"IICDProcessDeviceCallSnapshotInfo:\"record 92", "\"DCSIE:\",\"E:record 92"}},
        TWalkCase{"block markers", Marker(127, 1) + Marker(128, 2) + Marker(129, 3),
                  {"31:102:1", "31:103:2", "31:106:3"}, {}},
        TWalkCase{"queue agent handling", QueueAgentHandling(), {"33:0:6:AGT000001"}, {}},
        TWalkCase{"CT link events of each kind", CTEvents(), {"34:1:1:2002", "34:2:2:77", "34:4:3:9"}, {}},
        TWalkCase{"CT link event whose body lies", WithUInt32(CTEvents(), 8, 1) + Confirmation(1), {},
                  {"\"CRE:\",\"E:record 224"}},
        TWalkCase{"calendar meetings", Meetings(2), {"17:52:5:MTG000001", "17:52:5:MTG000002"}, {}},
        TWalkCase{"calendar set claiming more items than it holds", Meetings(3) + Confirmation(1), {"2:0:1"},
                  {"\"IICDExchMeetingEvent:\"record 200"}},
        TWalkCase{"second call information", SecondCallInformation() + Confirmation(1), {"30:30:12", "2:30:1"}, {}},
        // A decoder's failure writes its own texts: a debug text, an error
        // text or both; a component that cannot be read costs only its call
        // record, and a user message the rest of the message.
        TWalkCase{"message group whose text runs past", MessageGroupLying + Confirmation(1), {"2:0:1"},
                  {"\"MessageGroupRecordEvent:\"record 310", "\"MsgGrpEvt:\",\"E:record 310"}},
        TWalkCase{"call information that cannot be read", UnreadableCallInformation() + Confirmation(1), {"2:0:1"},
                  {"\"IICDProcessClientCallInfo:\""}},
        TWalkCase{"user message that cannot be read", UnreadableUserMessage() + Confirmation(1), {},
                  {"\"IICDProcessUserTextMsgInfo:\""}}),
    [](const ::testing::TestParamInfo<TWalkCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so every other
        // character becomes an underscore. Two case names that differ only in such characters
        // would become the same test name, which is not allowed.
        std::string name;
        // The cast is needed because isalnum is undefined for a negative char.
        for (const char* c = info.param.Name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// Follows one session through a logon and a logoff, both with status 2, and checks that the second
// undoes what the first has set.
TEST(TICDQuarnMultiSessionReceive, LogonRecordSetsTheSessionState)
{
    TSessionProbe probe;
    // Record type 3 is the logon. Bits 0, 10 and 14 of the last argument stand behind the three
    // indicators expected to be true; the other bits are clear, and HotDeskingInd has to stay
    // false.
    probe.Session.ClientReceiveEvent(LogonReply(3, 2, "AGT000002", "Bea Blue", (1u << 0) | (1u << 10) | (1u << 14)));
    const TICDSessionProperties& p = probe.Session.Props();
    EXPECT_TRUE(p.LoggedIn);
    EXPECT_EQ(p.FullName, "Bea Blue");
    EXPECT_TRUE(p.ICDInd);
    EXPECT_TRUE(p.ConsoleInd);
    EXPECT_TRUE(p.ScriptInd);
    EXPECT_FALSE(p.HotDeskingInd);
    // Record type 4 is the logoff, for the same agent. It has to clear the login state and the
    // full name.
    probe.Session.ClientReceiveEvent(LogonReply(4, 2, "AGT000002"));
    EXPECT_FALSE(probe.Session.Props().LoggedIn);
    EXPECT_EQ(probe.Session.Props().FullName, "");
    // Logon and logoff both raise event 4, so a handler has to look at the event's object to tell
    // them apart.
    EXPECT_EQ(probe.Events(), (std::vector<int32_t>{4, 4}));
    // Its debug texts are for a failure only.
    for (const std::string& line : probe.Debug) {
        EXPECT_EQ(line.find("IICDProcessLoginEvent:"), std::string::npos) << line;
        EXPECT_EQ(line.find("IICDProcessLogoutEvent:"), std::string::npos) << line;
    }
}

// The status filter follows the own permission set: an item with the read
// right lets its queue's records through; a community with full access
// lets every element through.
TEST(TICDQuarnMultiSessionReceive, RealtimeRecordsPassByTheOwnRights)
{
    TSessionProbe probe;
    // Summary has no branch for these status records, so this test brings its own. For a call it
    // gives the agent, which is the same in both call records sent below.
    probe.Summarise = [](const TICDQuarnMultiSession& s) {
        const TICDEventObject& o = s.EventObject();
        if (const auto* q = std::get_if<const TQueueStatusRecord*>(&o)) return (*q)->QueueReference;
        if (const auto* w = std::get_if<const TWallboardQueueRecord*>(&o)) return (*w)->QueueReference;
        if (const auto* w = std::get_if<const TAgentWallboardQueueRecord*>(&o)) return (*w)->QueueReference;
        if (const auto* c = std::get_if<const TCallRecord*>(&o)) return (*c)->Agent;
        return std::string();
    };
    // Sets up the rights in three steps: the permission record creates the agent's set, the
    // community record adds the detail without which the check refuses everything, here without
    // full access, and the item grants read but not write on QUE000001 alone.
    probe.Session.ClientReceiveEvent(PermissionRecord("COM000001", "PRM000001", "AGT000001", true, true) +
                                     TextSet(cfrCommunitySet, {{"COM000001", "Sales", "N", ""}}) +
                                     TextSet(cfrCommunityItemSet, {{"CIT000001", "COM000001", "QUE", "Y", "N", "QUE000001"}}));
    // The records of the setup raise events of their own, which are not what this test counts.
    probe.Raised.clear();
    std::string wallboards;
    AppendWallboardQueueRecord(wallboards, {7, "QUE000001"});
    AppendWallboardQueueRecord(wallboards, {7, "QUE000002"});
    AppendAgentWallboardQueueRecord(wallboards, {8, "QUE000001"});
    AppendAgentWallboardQueueRecord(wallboards, {8, "QUE000002"});
    // Eight records: two queue states, four wallboard records and two calls. The first call names
    // only an agent, for whom there is no item; the second also names QUE000001.
    const std::string message = QueueStatus("QUE000001") + QueueStatus("QUE000002") + wallboards +
                                CallDetails("", "AGT000009", "") + CallDetails("QUE000001", "AGT000009", "");
    probe.Session.ClientReceiveEvent(message);
    std::vector<std::string> raised;
    for (const TRaised& r : probe.Raised) raised.push_back(Text(r));
    // Four of the eight pass: the three that name QUE000001 as their queue, and the second call.
    // One readable reference is enough for a call, although its agent has no right of its own.
    EXPECT_EQ(raised, (std::vector<std::string>{"5:2:4:QUE000001", "27:1:7:QUE000001", "13:1:8:QUE000001",
                                                "5:3:4:AGT000009"}));

    // Full access: every queue and agent.
    probe.Session.ClientReceiveEvent(TextSet(cfrCommunitySet, {{"COM000001", "Sales", "Y", ""}}));
    probe.Raised.clear();
    // The same message again. Full access is looked at before any item, so QUE000002 and the call
    // with only an agent now pass too, and all eight are raised.
    probe.Session.ClientReceiveEvent(message);
    EXPECT_EQ(probe.Raised.size(), 8u);
    EXPECT_TRUE(probe.Errors.empty());
}

// The handler throws on every event. All five are still expected: the confirmation, the three rows
// of the set and the last confirmation, so an exception ends neither the set it came from nor the
// message.
TEST(TICDQuarnMultiSessionReceive, HandlerThatThrowsCostsNothingOfTheWalk)
{
    TSessionProbe probe;
    probe.Throw = true;
    probe.Session.ClientReceiveEvent(Confirmation(1) + Set3 + Confirmation(2));
    EXPECT_EQ(probe.Events(), (std::vector<int32_t>{2, 17, 17, 17, 2}));
}

}  // namespace
}  // namespace common

namespace common {
namespace {

using namespace testsupport;

// Builds a call information record with the given component, reference and packet count. The
// header gets only an invoke identifier. Category 3 and cause 9 are fixed here and checked by the
// test.
std::string CallInformation(const TICDAgentCallData& call, const std::string& reference, uint16_t packets)
{
    std::vector<uint8_t> image;
    WriteComponentImage(call, image);
    TCallInformationHead head;
    head.Header.InvokeId = 12;
    head.Category = 3;
    head.Status = 2;
    head.Cause = 9;
    // Counts everything after the 8 bytes of the record header, the component included. The walk
    // needs it to find the confirmation sent after this record.
    head.Length = static_cast<int32_t>(CallInformationHeadSize + image.size() - 8);
    head.PacketCount = packets;
    head.Reference = reference;
    std::string out;
    AppendCallInformationHead(out, head);
    out.append(image.begin(), image.end());
    return out;
}

// The call information component as the server writes it is read whole,
// the resource group with it; the packet count lasts as long as the handler.
TEST(TICDQuarnMultiSessionReceive, CallInformationIsReadWhole)
{
    TICDAgentCallData call;
    call.CallApplicationID = "APP";
    call.CallIdentifier = 4711;
    call.CallCLI = "01632960001";
    // The two flags reach the session's properties as numbers: this true is expected as call type
    // 1, the false below as call origin 2.
    call.CallType = true;
    call.CallOrigin = false;
    call.CallInstigationData = "instigated";
    call.CallInstanceData = 5;
    call.CallResourceGroup = "RG0000001";
    TSessionProbe probe;
    // Starts at -1, so that a handler that never ran cannot be taken for a packet count of 0.
    int32_t packetsSeen = -1;
    probe.Session.OnICDClientEvent = [&](int32_t event) {
        if (event == iceCallInformation) packetsSeen = probe.Session.Props().NoPackets;
    };
    probe.Session.ClientReceiveEvent(CallInformation(call, "CALL00001", 0) + Confirmation(2));
    EXPECT_EQ(packetsSeen, 0);
    // Read after the walk has ended: the component stays in the session although a confirmation
    // came after its record.
    const TICDClientCallData& read = probe.Session.CallDataComponent();
    EXPECT_EQ(read.CallApplicationID, "APP");
    EXPECT_EQ(read.CallIdentifier, 4711);
    EXPECT_EQ(read.CallCLI, "01632960001");
    EXPECT_EQ(read.CallInstigationData, "instigated");
    EXPECT_EQ(read.CallInstanceData, 5);
    EXPECT_EQ(read.CallResourceGroup, "RG0000001");
    const TICDSessionProperties& p = probe.Session.Props();
    EXPECT_EQ(p.CallType, 1);
    EXPECT_EQ(p.CallOrigin, 2);
    // Category and cause outlast the confirmation as well, while the references and the invoke
    // identifier checked below are those of the last record.
    EXPECT_EQ(p.CallCategory, 3);
    EXPECT_EQ(p.CallCause, 9);
    EXPECT_EQ(p.EventUniqueRef, "");  // the confirmation after it clears it
    // The confirmation's identifier, which has replaced the 12 of the call information record.
    EXPECT_EQ(p.InvokeIdentifier, 2);
}

// Sends a message whose text lies in a component behind the record's head, so the sender comes
// from the one and the text from the other.
TEST(TICDQuarnMultiSessionReceive, UserMessageCarriesItsSenderAndText)
{
    TICDUsrTxtMsg text;
    text.Text = "Lunch at one";
    std::vector<uint8_t> image;
    WriteComponentImage(text, image);
    std::string record;
    AppendUserMessageEventHead(record, {{26, rscData, 3}, "AGT000002", 1});
    record.append(image.begin(), image.end());
    TSessionProbe probe;
    // Filled inside the handler, as the message object is only pointed at during the event. If the
    // event never comes or carries another object it stays empty and the comparison fails.
    std::string seen;
    probe.Session.OnICDClientEvent = [&](int32_t event) {
        if (const auto* m = std::get_if<const TICDUserMessage*>(&probe.Session.EventObject()))
            seen = std::to_string(event) + ":" + (*m)->SenderReference + ":" + (*m)->Text;
    };
    probe.Session.ClientReceiveEvent(record);
    EXPECT_EQ(seen, "15:AGT000002:Lunch at one");
}

}  // namespace
}  // namespace common
