// The requests of TICDAgent: each builds one record of its fixed size (or
// its own length), numbers it with the next invoke identifier and hands it
// to the TCP client as one message.
#include <algorithm>

#include "common/TGenericIPClient.h"
#include "common/model/ClientTypes.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/NotesSpeedDialRequests.h"
#include "common/protocol/QueueEmergencyRequest.h"
#include "common/protocol/XMLMessageRecords.h"
#include "common/protocol/Security.h"
#include "common/protocol/Utf8Text.h"
#include "console/link/TICDAgent.h"

namespace console {

namespace {

// A zero-filled record of `size` bytes with its type and sub-code 0.
std::string NewRecord(uint16_t type, size_t size)
{
    // Every byte not written later stays zero, so gaps between fields and unused tails go out as
    // zeros. The type takes bytes 0 and 1, the sub-code stays 0 in bytes 2 and 3, and bytes 4 to 7
    // are left for the invoke identifier that SendRequest fills in.
    std::string record(size, '\0');
    common::PutUInt16(record, 0, type);
    return record;
}

// Signed values travel as their 32-bit pattern, so -1, used below for "no call" and "no
// destination", goes out as 0xFFFFFFFF.
void PutInt(std::string& record, size_t offset, int32_t value)
{
    common::PutUInt32(record, offset, static_cast<uint32_t>(value));
}

// A text with a length of the given width (1, 2 or 4 bytes) in front.
void AppendCounted(std::string& out, std::string_view text, int width)
{
    // The limit is the largest count the prefix can hold. Width 4 stops at 0x7FFFFFFF so that the
    // count also fits a signed 32-bit integer.
    const size_t max = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0x7FFFFFFF;
    // The text is cut before the count is written, so the prefix and the bytes that follow it
    // agree even for an overlong text.
    const std::string_view cut = common::CutUtf8(text, max);
    // The count goes out lowest byte first: 300 bytes with width 2 give 0x2C, 0x01. An empty text
    // still writes its count of zero, so the fields after it can be found.
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((cut.size() >> (8 * i)) & 0xFF));
    out.append(cut);
}

// Marks a call control request without a destination. It differs from an empty text, which is sent
// as a destination that is present with length 0.
constexpr std::string_view NoDestination = "NULL";

}  // namespace

// Tells whether a request may go out in the present state. srNone passes even without a client,
// which is why SendRequest tests client_ again itself. A rule not listed here is refused.
bool TICDAgent::StateAllows(TStateRule rule) const
{
    switch (rule) {
    case srNone: return true;
    case srConnected: return client_ && p_.Connected;
    case srLoggedIn: return client_ && p_.LoggedIn;
    }
    return false;
}

// The common way out for the requests in this file. It checks the state, writes the identifier
// into the finished record and sends it. InvokeId is 0 unless the send succeeded, so a caller
// can't match a reply to a request that never left. The catch covers only this method: the record
// is built before the call, outside it.
int32_t TICDAgent::SendRequest(TStateRule rule, std::string& record, int32_t& InvokeId)
{
    InvokeId = 0;
    try {
        if (!StateAllows(rule) || !client_) return Failed;
        const int32_t id = NextInvokeIdentifier();
        // The identifier overwrites bytes 4 to 7, whatever the builder left there, so each record
        // needs at least 8 bytes and builders need not know the number.
        PutInt(record, 4, id);
        if (!client_->Send(record.data(), static_cast<uint32_t>(record.size()))) return Failed;
        // Handed out only after the send succeeded; on a failed send the caller keeps 0.
        InvokeId = id;
        return Ok;
    } catch (...) {
        return Failed;
    }
}

// ---- session ----

int32_t TICDAgent::ConsoleAgentLogin(const std::string& LoginName, const std::string& Password, int32_t PhoneType,
                                     const std::string& MACAddress, const std::string& Extension, uint8_t Option,
                                     int32_t& InvokeId)
{
    // Cleared here as well, because the early return below leaves before SendRequest would do it.
    InvokeId = 0;
    // Checked before the record is built, so nothing is encoded without a connection. Login needs
    // only srConnected, as the logged-in state can't be a condition for reaching it.
    if (!StateAllows(srConnected)) return Failed;
    common::TClientLogonRecord logon;
    logon.SubCode = common::rscRequest;
    logon.ClientType = common::ctOperator;
    // Scrambled whole, then cut to the field.
    logon.Password = common::EncodeText(Password, common::kPasswordScrambleKey);
    logon.LoginName = LoginName;
    logon.MACAddress = MACAddress;
    logon.RemoteProcessing = Option;
    logon.Extension = Extension;
    // A phone type outside 1 to 3 falls back to 1: 3 stays 3, while 0 and 7 both become 1.
    logon.ExtensionPhoneType = PhoneType >= 1 && PhoneType <= 3 ? PhoneType : 1;
    std::string record;
    common::AppendClientLogon(record, logon);
    const int32_t result = SendRequest(srConnected, record, InvokeId);
    // Remembered only once the request has gone out, so a failed attempt leaves the earlier values
    // in place. The phone type kept is the corrected one that was sent, not the argument.
    if (result == Ok) pendingLogon_ = {LoginName, Password, Extension, MACAddress, logon.ExtensionPhoneType};
    return result;
}

// The same login with the option fixed at 2, which ends up in the RemoteProcessing field.
int32_t TICDAgent::ConsoleAgentLoginEx(const std::string& LoginName, const std::string& Password, int32_t PhoneType,
                                       const std::string& MACAddress, const std::string& Extension,
                                       int32_t& InvokeId)
{
    return ConsoleAgentLogin(LoginName, Password, PhoneType, MACAddress, Extension, 2, InvokeId);
}

int32_t TICDAgent::ICDAgentLogout(int32_t& InvokeId)
{
    // The record is only the 8-byte head: type, sub-code and identifier.
    std::string record = NewRecord(4, 8);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::ICDAgentReady(int32_t& InvokeId)
{
    std::string record = NewRecord(12, 20);
    return SendRequest(srLoggedIn, record, InvokeId);
}

// The reason code takes the 10 bytes from offset 8. The record has the same 20 bytes as the ready
// request, whose body stays all zero.
int32_t TICDAgent::ICDAgentNotReady(const std::string& ReasonCode, int32_t& InvokeId)
{
    std::string record = NewRecord(13, 20);
    common::PutFixedText(record, 8, 10, ReasonCode);
    return SendRequest(srLoggedIn, record, InvokeId);
}

// Needs only a connection, so it can be asked before the agent has logged in.
int32_t TICDAgent::GetServerInformation(int32_t& InvokeId)
{
    std::string record = NewRecord(20, 8);
    return SendRequest(srConnected, record, InvokeId);
}

int32_t TICDAgent::RequestModuleVersionInformation(const std::string& Module, const std::string& Version,
                                                   int32_t& InvokeId)
{
    // A 12-byte head followed by two texts, each behind a 2-byte count, so the record's length
    // depends on the texts.
    std::string record = NewRecord(241, 12);
    AppendCounted(record, Module, 2);
    AppendCounted(record, Version, 2);
    // Written last, because the length behind the head is known only after both texts are
    // appended. With a module of 5 bytes and a version of 3 it is 2 + 5 + 2 + 3 = 12, in a record
    // of 24 bytes.
    PutInt(record, 8, static_cast<int32_t>(record.size() - 12));
    return SendRequest(srConnected, record, InvokeId);
}

int32_t TICDAgent::ICDGetConfigurationInfo(int32_t Kind, int32_t Count, const std::string& Reference,
                                           int32_t& InvokeId)
{
    // The two empty texts still go out as one zero count byte each, so both forms share one
    // layout.
    return ICDGetConfigurationInfoEx(Kind, Count, Reference, "", "", InvokeId);
}

int32_t TICDAgent::ICDGetConfigurationInfoEx(int32_t Kind, int32_t Count, const std::string& Reference,
                                             const std::string& Second, const std::string& Third, int32_t& InvokeId)
{
    // A 16-byte head and three texts with 1-byte counts, so each text is cut to at most 255 bytes.
    // A reference of 3 bytes and two empty texts give 16 + 4 + 1 + 1 = 22 bytes. Their order is
    // fixed, since only the counts separate them.
    std::string record = NewRecord(60, 16);
    PutInt(record, 8, Kind);
    PutInt(record, 12, Count);
    AppendCounted(record, Reference, 1);
    AppendCounted(record, Second, 1);
    AppendCounted(record, Third, 1);
    return SendRequest(srLoggedIn, record, InvokeId);
}

// ---- calls ----

std::string TICDAgent::CallRecord(uint16_t Type, const std::string& Queue, int32_t CallId, int32_t Value,
                                  const std::string& Text28, const std::string& Text69, const std::string& Text110,
                                  const std::string& Text120)
{
    // One 132-byte layout serves all call requests; the number in each text parameter's name is
    // its offset. Bytes 18, 19, 130 and 131 belong to no field and stay zero. What a field means
    // depends on the type: offset 28 carries a device, a destination or the agent's own extension.
    std::string record = NewRecord(Type, 132);
    common::PutFixedText(record, 8, 10, Queue);
    PutInt(record, 20, CallId);
    PutInt(record, 24, Value);
    common::PutFixedText(record, 28, 41, Text28);
    common::PutFixedText(record, 69, 41, Text69);
    common::PutFixedText(record, 110, 10, Text110);
    common::PutFixedText(record, 120, 10, Text120);
    return record;
}

// Builds the shared call record and sends it under the rule the caller names. Type is the record
// type; a request's own kind or value goes into Value.
int32_t TICDAgent::CallRequest(uint16_t Type, TStateRule rule, const std::string& Queue, int32_t CallId,
                               int32_t Value, const std::string& Text28, const std::string& Text69,
                               const std::string& Text110, const std::string& Text120, int32_t& InvokeId)
{
    std::string record = CallRecord(Type, Queue, CallId, Value, Text28, Text69, Text110, Text120);
    return SendRequest(rule, record, InvokeId);
}

// The client's own reference goes along at offset 110; the other call requests leave that field
// empty.
int32_t TICDAgent::ICDAcceptQueueCall(const std::string& Queue, int32_t CallId, int32_t& InvokeId)
{
    return CallRequest(98, srLoggedIn, Queue, CallId, 0, "", "", p_.ClientReference, "", InvokeId);
}

// The call is named by its identifier alone: the queue field stays empty and the device goes to
// offset 28.
int32_t TICDAgent::ICDDevicePickupCall(const std::string& Device, int32_t CallId, int32_t& InvokeId)
{
    return CallRequest(99, srLoggedIn, "", CallId, 0, Device, "", "", "", InvokeId);
}

int32_t TICDAgent::ICDDeviceDeallocateCall(const std::string& Device, int32_t CallId, int32_t& InvokeId)
{
    return CallRequest(120, srLoggedIn, "", CallId, 0, Device, "", "", "", InvokeId);
}

// The destination travels in the queue field at offset 8, so it has room for 10 bytes only, and
// the source goes to offset 120. With srNone neither the connected nor the logged-in flag is
// tested, but SendRequest still needs a client.
int32_t TICDAgent::ICDRequestMoveCall(int32_t CallId, const std::string& Destination, const std::string& Source,
                                      int32_t& InvokeId)
{
    return CallRequest(121, srNone, Destination, CallId, 0, p_.Extension, "", "", Source, InvokeId);
}

// Park takes the queue field, ParkText the one at offset 69 and Second the one at 120; the agent's
// extension identifies the requester's device at 28.
int32_t TICDAgent::RequestParkCall(int32_t CallId, const std::string& Park, const std::string& Second,
                                   const std::string& ParkText, int32_t& InvokeId)
{
    return CallRequest(126, srNone, Park, CallId, 0, p_.Extension, ParkText, "", Second, InvokeId);
}

int32_t TICDAgent::ICDRouteCall(const std::string& Queue, const std::string& Destination, int32_t Value,
                                int32_t CallId, int32_t& InvokeId)
{
    return CallRequest(95, srNone, Queue, CallId, Value, Destination, "", "", "", InvokeId);
}

// Type here is not the record type, which is fixed at 123; it goes into the value field at offset
// 24.
int32_t TICDAgent::ICDCallCompletion(const std::string& Queue, const std::string& Destination, int32_t Type,
                                     int32_t CallId, int32_t& InvokeId)
{
    return CallRequest(123, srNone, Queue, CallId, Type, Destination, "", "", "", InvokeId);
}

int32_t TICDAgent::DeleteQueuedDataCall(const std::string& Queue, int32_t CallId, int32_t& InvokeId)
{
    return CallRequest(302, srNone, Queue, CallId, 0, "", "", "", "", InvokeId);
}

int32_t TICDAgent::ICDAssignAgentCallState(int32_t CallId, int32_t State, int32_t Third, int32_t& InvokeId)
{
    // This record has its own 64-byte layout: three integers from offset 8, then the agent's
    // extension from offset 20 to 60. The last three bytes stay zero.
    std::string record = NewRecord(135, 64);
    PutInt(record, 8, CallId);
    PutInt(record, 12, State);
    PutInt(record, 16, Third);
    common::PutFixedText(record, 20, 41, p_.Extension);
    return SendRequest(srLoggedIn, record, InvokeId);
}

// ---- call control (record 223) ----

std::string TICDAgent::CallControlRecord(const std::string& Device, const std::string& Extension, int32_t Code,
                                         int32_t Value, int32_t CallId, int32_t Second,
                                         const std::string& Destination)
{
    std::string record = NewRecord(223, 120);
    // An empty device means the agent's own extension. DialFAC and DialCMC rely on this by passing
    // an empty one.
    common::PutFixedText(record, 8, 41, Device.empty() ? Extension : Device);
    PutInt(record, 52, Code);
    PutInt(record, 56, Value);
    PutInt(record, 60, CallId);
    PutInt(record, 64, Second);
    // Any text but the marker counts as a destination. An empty one sets the flag at 68 to 1 and
    // the length to 0, while the marker leaves the flag at 0 and sets the length to -1.
    if (Destination != NoDestination) {
        // Cut to 40 bytes for a field of 41, which leaves one byte beyond the text. Length and
        // field are both taken from the cut text, so they can't disagree when a longer number
        // comes in.
        const std::string_view cut = common::CutUtf8(Destination, 40);
        record[68] = 1;
        PutInt(record, 72, static_cast<int32_t>(cut.size()));
        common::PutFixedText(record, 76, 41, cut);
    } else {
        PutInt(record, 72, -1);
    }
    return record;
}

// All call control requests pass through here and need a logged-in agent. Code picks the action
// within record 223; Second is -1 when no other call is involved.
int32_t TICDAgent::CallControl(const std::string& Device, int32_t Code, int32_t Value, int32_t CallId, int32_t Second,
                               const std::string& Destination, int32_t& InvokeId)
{
    std::string record = CallControlRecord(Device, p_.Extension, Code, Value, CallId, Second, Destination);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::AnswerCall(const std::string& Device, int32_t CallId, int32_t& InvokeId)
{
    return CallControl(Device, 0, 0, CallId, -1, std::string(NoDestination), InvokeId);
}
int32_t TICDAgent::ClearCall(const std::string& Device, int32_t CallId, int32_t& InvokeId)
{
    return CallControl(Device, 1, 0, CallId, -1, std::string(NoDestination), InvokeId);
}
int32_t TICDAgent::RetrieveCall(const std::string& Device, int32_t CallId, int32_t& InvokeId)
{
    return CallControl(Device, 3, 0, CallId, -1, std::string(NoDestination), InvokeId);
}
// No call exists yet, so both call identifiers are -1 and only the number says what to do.
int32_t TICDAgent::MakeCall(const std::string& Device, const std::string& Number, int32_t& InvokeId)
{
    return CallControl(Device, 5, 0, -1, -1, Number, InvokeId);
}
// Joins two existing calls, so the second identifier is filled and there is no destination. The
// consultation and blind transfers below do the opposite: one call and a number.
int32_t TICDAgent::DirectTransfer(const std::string& Device, int32_t CallId, int32_t ToCallId, int32_t& InvokeId)
{
    return CallControl(Device, 7, 0, CallId, ToCallId, std::string(NoDestination), InvokeId);
}
int32_t TICDAgent::ConsultationTransfer(const std::string& Device, int32_t CallId, const std::string& Number,
                                        int32_t& InvokeId)
{
    return CallControl(Device, 8, 0, CallId, -1, Number, InvokeId);
}
int32_t TICDAgent::BlindTransfer(const std::string& Device, int32_t CallId, const std::string& Number,
                                 int32_t& InvokeId)
{
    return CallControl(Device, 9, 0, CallId, -1, Number, InvokeId);
}
int32_t TICDAgent::ConferenceCall(const std::string& Device, int32_t CallId, int32_t HeldCallId, int32_t& InvokeId)
{
    return CallControl(Device, 10, 0, CallId, HeldCallId, std::string(NoDestination), InvokeId);
}
int32_t TICDAgent::AlternateCall(const std::string& Device, int32_t CallId, int32_t OtherCallId, int32_t& InvokeId)
{
    return CallControl(Device, 11, 0, CallId, OtherCallId, std::string(NoDestination), InvokeId);
}
// Value goes to offset 56, which most of the call control requests leave at 0.
int32_t TICDAgent::RecordCall(const std::string& Device, int32_t CallId, int32_t Value, int32_t& InvokeId)
{
    return CallControl(Device, 15, Value, CallId, -1, std::string(NoDestination), InvokeId);
}
int32_t TICDAgent::ConferenceTransfer(const std::string& Device, int32_t CallId, const std::string& Number,
                                      int32_t& InvokeId)
{
    return CallControl(Device, 17, 0, CallId, -1, Number, InvokeId);
}
// The digits use the destination field and so share its limit of 40 bytes.
int32_t TICDAgent::GenerateDigit(const std::string& Device, int32_t CallId, const std::string& Digits, int32_t Value,
                                 int32_t& InvokeId)
{
    return CallControl(Device, 20, Value, CallId, -1, Digits, InvokeId);
}

// ---- configuration requests ----

int32_t TICDAgent::ICDAmendSpeedDials(const std::string& Reference, const std::string& AgentReference,
                                      const std::string& Number, const std::string& Name,
                                      const std::string& Company, int32_t& InvokeId)
{
    // Cleared first because the encoder runs before SendRequest; if it throws, the caller still
    // gets 0 and Failed.
    InvokeId = 0;
    try {
        std::string record =
            common::EncodeSpeedDialRequest({0, Reference, AgentReference, Number, Name, Company});
        return SendRequest(srLoggedIn, record, InvokeId);
    } catch (...) {
        return Failed;
    }
}

int32_t TICDAgent::ICDDeleteSpeedDials(const std::string& Reference, int32_t& InvokeId)
{
    // Only the 10 bytes from offset 8 are filled; the rest of the 28-byte record stays zero.
    std::string record = NewRecord(191, 28);
    common::PutFixedText(record, 8, 10, Reference);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::ICDSetQueueEmergencyStatus(const std::string& QueueReference, bool Emergency, int32_t& InvokeId)
{
    std::string record;
    common::AppendQueueEmergencyRequest(record, {0, QueueReference, static_cast<uint8_t>(Emergency ? 1 : 0)});
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::SendXMLMessage(const common::TXMLMessageRequest& Message, int32_t& InvokeId)
{
    InvokeId = 0;
    // Tested here so that a missing connection is reported as NotConnected; SendRequest would
    // answer the same state with Failed.
    if (!StateAllows(srConnected)) return NotConnected;
    try {
        // Works on a copy, since the record type is set here whatever the caller's message holds
        // and the message itself must stay unchanged.
        common::TXMLMessageRequest request = Message;
        request.RecordType = common::xrtSendMessage;
        std::string record;
        common::AppendXMLMessageRequest(record, request);
        return SendRequest(srConnected, record, InvokeId);
    } catch (...) {
        return Failed;
    }
}

int32_t TICDAgent::RecallXMLMessage(const std::string& TransactionNumber, int32_t& InvokeId)
{
    InvokeId = 0;
    // As with sending a message, a missing connection has its own result, apart from the Failed of
    // an encoding or send error.
    if (!StateAllows(srConnected)) return NotConnected;
    try {
        std::string record;
        common::AppendXMLTransactionRequest(record, common::xrtRecallMessage, 0, TransactionNumber);
        return SendRequest(srConnected, record, InvokeId);
    } catch (...) {
        return Failed;
    }
}

// The code travels as the destination, and the empty device makes the agent's own extension the
// dialling device. DialCMC differs only in its action code.
int32_t TICDAgent::DialFAC(int32_t CallId, const std::string& Code, int32_t& InvokeId)
{
    return CallControl("", 26, 0, CallId, -1, Code, InvokeId);
}

int32_t TICDAgent::DialCMC(int32_t CallId, const std::string& Code, int32_t& InvokeId)
{
    return CallControl("", 27, 0, CallId, -1, Code, InvokeId);
}

// ---- data packets (94, 100, 124, 125) ----

std::string TICDAgent::DataPacketRecord(uint16_t Type, const std::string& Queue, const std::string& Device,
                                        int32_t CallId, int32_t Kind, const std::string& Label,
                                        const std::string& Data)
{
    // The head is 72 bytes: queue at 8, device at 18, call identifier at 60 and the length of the
    // rest at 68. The packet itself is appended behind it.
    std::string record = NewRecord(Type, 72);
    common::PutFixedText(record, 8, 10, Queue);
    common::PutFixedText(record, 18, 41, Device);
    PutInt(record, 60, CallId);
    PutInt(record, 64, 1);
    std::string kind(4, '\0');
    PutInt(kind, 0, Kind);
    // Kind goes behind the head, before the two counted texts, and is part of the length at 68. A
    // label of 4 bytes and data of 5 give 4 + (4 + 4) + (4 + 5) = 21, in a record of 93 bytes.
    record += kind;
    AppendCounted(record, Label, 4);
    AppendCounted(record, Data, 4);
    // The server steps over the record by 72 plus this field: the length of
    // what follows the head.
    PutInt(record, 68, static_cast<int32_t>(record.size() - 72));
    return record;
}

// For a call still in a queue the device field stays empty; ICDAttachDataPacket sends the agent's
// extension there instead.
int32_t TICDAgent::ICDQueuedCallAttachDataPacket(const std::string& Queue, int32_t CallId, int32_t Kind,
                                                 const std::string& Label, const std::string& Data, int32_t& InvokeId)
{
    std::string record = DataPacketRecord(94, Queue, "", CallId, Kind, Label, Data);
    return SendRequest(srLoggedIn, record, InvokeId);
}
int32_t TICDAgent::ICDAttachDataPacket(const std::string& Queue, int32_t CallId, int32_t Kind,
                                       const std::string& Label, const std::string& Data, int32_t& InvokeId)
{
    std::string record = DataPacketRecord(100, Queue, p_.Extension, CallId, Kind, Label, Data);
    return SendRequest(srLoggedIn, record, InvokeId);
}
// Deleting sends the same label and data layout as attaching, but no queue. As with attaching,
// only the request without "Queued" in its name carries the agent's extension.
int32_t TICDAgent::ICDQueuedCallDeleteDataPacket(int32_t CallId, int32_t Kind, const std::string& Label,
                                                 const std::string& Data, int32_t& InvokeId)
{
    std::string record = DataPacketRecord(124, "", "", CallId, Kind, Label, Data);
    return SendRequest(srLoggedIn, record, InvokeId);
}
int32_t TICDAgent::ICDDeleteDataPacket(int32_t CallId, int32_t Kind, const std::string& Label,
                                       const std::string& Data, int32_t& InvokeId)
{
    std::string record = DataPacketRecord(125, "", p_.Extension, CallId, Kind, Label, Data);
    return SendRequest(srLoggedIn, record, InvokeId);
}

// ---- directory and contacts ----

// The contact write requests go out through the codec the server decodes
// them with, so both programs share one layout.

int32_t TICDAgent::AmendContactDetails(int32_t ContactType, int32_t& InvokeId)
{
    // Only the contact type is set; the other fields go out with the defaults of the request type.
    common::TContactDetailsRequest r;
    r.ContactType = ContactType;
    std::string record;
    common::AppendContactDetailsRequest(record, r);
    return SendRequest(srLoggedIn, record, InvokeId);
}

namespace {
// Starts a record with a 10-byte reference at offset 8, so size must be at least 18. The contact
// status requests use it.
std::string ReferenceRecord(uint16_t type, size_t size, const std::string& reference)
{
    std::string record = NewRecord(type, size);
    common::PutFixedText(record, 8, 10, reference);
    return record;
}

// 55, 57, 59 and 173: the reference of the row to delete.
std::string DeleteRecord(common::TContactWriteRecordType type, const std::string& reference)
{
    // The four delete requests share one layout and differ only in the type put into the header.
    common::TContactReferenceRequest r;
    r.Header.RecordType = type;
    r.Reference = reference;
    std::string record;
    common::AppendContactReferenceRequest(record, r);
    return record;
}
}  // namespace

int32_t TICDAgent::ICDDeleteContactDetails(const std::string& Contact, int32_t& InvokeId)
{
    std::string record = DeleteRecord(common::cwrDeleteContactDetails, Contact);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::ICDAmendContactNumber(const std::string& Number, const std::string& Contact, int32_t DeviceType,
                                         const std::string& DeviceNumber, const std::string& Source,
                                         int32_t& InvokeId)
{
    common::TContactNumberRequest r;
    r.Number_Unique_Ref = Number;
    r.Contact_Unique_Ref = Contact;
    r.DeviceType = DeviceType;
    r.Device_Number = DeviceNumber;
    r.DataSourceType = Source;
    std::string record;
    common::AppendContactNumberRequest(record, r);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::ICDDeleteContactNumber(const std::string& Number, int32_t& InvokeId)
{
    std::string record = DeleteRecord(common::cwrDeleteContactNumber, Number);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::ICDAmendContactInformation(const std::string& Info, const std::string& Contact,
                                              const std::string& Absent, const std::string& Information,
                                              int32_t& InvokeId)
{
    common::TContactInfoRequest r;
    r.Info_Unique_Ref = Info;
    r.Contact_Unique_Ref = Contact;
    r.Absent_Message = Absent;
    r.Information = Information;
    std::string record;
    common::AppendContactInfoRequest(record, r);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::ICDDeleteContactInformation(const std::string& Info, int32_t& InvokeId)
{
    std::string record = DeleteRecord(common::cwrDeleteContactInfo, Info);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::AmendContactItem(const std::string& Item, const std::string& Contact, const std::string& Property,
                                    const std::string& Value, int32_t Number, int32_t& InvokeId)
{
    // Number is sent as Property_Seq, the position value, while Value carries the property's text.
    common::TContactItemRequest r;
    r.Contact_Item_Ref = Item;
    r.Contact_Unique_Ref = Contact;
    r.Contact_Property_Ref = Property;
    r.Property_Data = Value;
    r.Property_Seq = Number;
    std::string record;
    common::AppendContactItemRequest(record, r);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::DeleteContactItem(const std::string& Item, int32_t& InvokeId)
{
    std::string record = DeleteRecord(common::cwrDeleteContactItem, Item);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::ICDAmendDirectoryGroupNumber(const std::string& NumberRef, const std::string& Contact, bool BLF,
                                                const std::string& Group, int32_t& InvokeId)
{
    // The argument order differs from the record's: the contact comes second and the group last,
    // so the fields are assigned by name.
    common::TDirGroupNumberRequest r;
    r.Directory_Group_Number_Ref = NumberRef;
    r.Directory_Group_Unique_Ref = Group;
    // The flag travels as the letter Y or N, not as 0 or 1.
    r.BLF = BLF ? 'Y' : 'N';
    r.Contact_Unique_Ref = Contact;
    std::string record;
    common::AppendDirGroupNumberRequest(record, r);
    return SendRequest(srLoggedIn, record, InvokeId);
}

int32_t TICDAgent::AmendContactStatus(const std::string& Status, const std::string& Contact,
                                      const std::string& Presence, const std::string& Information, uint32_t DateLow,
                                      uint32_t DateHigh, const std::string& DefaultNumber, int32_t& InvokeId)
{
    // The record's size is the one the server's catalogue gives it.
    const size_t size = common::FindClientRecord(321)->Size;
    // The fields follow at fixed offsets: contact at 18, presence at 28, information from 44 to
    // 299. Bytes 38 to 43 and 300 to 303 are not written and stay zero.
    std::string record = ReferenceRecord(321, size, Status);
    common::PutFixedText(record, 18, 10, Contact);
    common::PutFixedText(record, 28, 10, Presence);
    common::PutFixedText(record, 44, 256, Information);
    common::PutUInt32(record, 304, DateLow);
    common::PutUInt32(record, 308, DateHigh);
    // The last field takes whatever the catalogue's size leaves behind offset 312, so a changed
    // size moves its width along. The size must therefore be greater than 312.
    common::PutFixedText(record, 312, size - 312, DefaultNumber);
    return SendRequest(srConnected, record, InvokeId);
}

int32_t TICDAgent::DeleteContactStatus(const std::string& Status, int32_t& InvokeId)
{
    // Status requests need only a connection, unlike the contact deletes above, which need a
    // login. The reference ends at byte 17 and the last 10 bytes stay zero.
    std::string record = ReferenceRecord(322, 28, Status);
    return SendRequest(srConnected, record, InvokeId);
}

}  // namespace console
