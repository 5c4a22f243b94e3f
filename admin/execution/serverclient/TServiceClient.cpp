/*
 * Carries requests to the service port and turns the records that come back into properties and
 * numbered events. A request takes the next invoke identifier, is encoded and goes out through
 * Send, with no wait for the reply. A received block enters ClientReceiveEvent, which walks its
 * records and passes those of known types to a decoder; the decoder stores the fields first and
 * calls Raise last, so the receiver reads values of the record just decoded. Statistics and
 * QueueList last longer than one event: they are overwritten by statistics records and cleared by
 * certain status reports. StatisticsSnapshot copies them for readers that come by handle.
 */
#include "admin/execution/serverclient/TServiceClient.h"

#include "admin/execution/serverclient/TRecordReader.h"
#include "common/TGenericIPClient.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace admin {

namespace {

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

// The position in the table is the kind's number, so 3 gives eeConnect and 4 gives eeDisconnect,
// the two kinds ClientErrorEvent acts on. A kind outside 0 to 5 gives null, which the caller must
// test.
const char* ErrorKindName(int32_t kind)
{
    static const char* const names[] = {"eeGeneral", "eeSend", "eeReceive", "eeConnect", "eeDisconnect", "eeAccept"};
    return kind >= 0 && kind < 6 ? names[kind] : nullptr;
}

// Overwrites the first four bytes with the size of the whole record, low byte first. It must run
// after the last append, and the record must already hold four bytes. A 132-byte record starts
// with 84 00 00 00 in hex.
void PutLength(common::TServicePortBytes& record)
{
    const uint32_t n = static_cast<uint32_t>(record.size());
    for (int i = 0; i < 4; ++i) record[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
}

// The statistics the statistics item reads: a copy made for one hand-over.
class TStatisticsSnapshot final : public com::THandleTarget, public IServerStatisticsSource {
public:
    TStatisticsSnapshot(const TServiceStatistics& s, std::string text) : s_(s), text_(std::move(text))
    {
        // Entered in the table after the members are copied, so a lookup by handle finds filled
        // values.
        handle_ = com::THandleTable::Instance().Add(this);
    }
    // Adds a reference only while the count is above zero, so a snapshot on its way to deletion
    // cannot be revived. A failed exchange reloads n: if the count drops from 1 to 0 in between, n
    // becomes 0, the loop ends and the result is false.
    bool TryAddRef() noexcept override
    {
        int32_t n = refs_.load();
        while (n > 0)
            if (refs_.compare_exchange_weak(n, n + 1)) return true;
        return false;
    }
    void ReleaseRef() noexcept override
    {
        // fetch_sub returns the count before the decrement, so 1 marks the last reference. The
        // handle leaves the table before the delete, so the table keeps no entry for freed memory.
        if (refs_.fetch_sub(1) == 1) {
            com::THandleTable::Instance().Remove(handle_);
            delete this;
        }
    }
    bool CTIDriverActive() const override { return s_.CTIDriverActive; }
    bool StaticDBActive() const override { return s_.ConfigDatabaseActive; }
    bool DynamicDBActive() const override { return s_.LoggingDatabaseActive; }
    bool CommsActive() const override { return s_.CommunicationsActive; }
    int32_t ActiveCalls() const override { return s_.ActiveCalls; }
    int32_t ActiveConsoleUsers() const override { return s_.ActiveConsoleUsers; }
    std::string EventDataStr() const override { return text_; }
    uint32_t Handle() const { return handle_; }

private:
    // Private, so code outside the class must drop its reference through ReleaseRef instead of
    // deleting the object.
    ~TStatisticsSnapshot() override = default;
    TServiceStatistics s_;
    std::string text_;
    std::atomic<int32_t> refs_{1};
    uint32_t handle_ = 0;
};

}  // namespace

// ------------------------------------------------------------------ queues

void TQueueDataList::Add(TQueueDataItem item)
{
    std::lock_guard lock(lock_);
    items_.push_back(std::move(item));
}

void TQueueDataList::Clear()
{
    std::lock_guard lock(lock_);
    items_.clear();
}

// Returns a copy made under the lock, so the caller can iterate without holding it; later changes
// to the list do not show in the copy.
std::vector<TQueueDataItem> TQueueDataList::Items() const
{
    std::lock_guard lock(lock_);
    return items_;
}

size_t TQueueDataList::Count() const
{
    std::lock_guard lock(lock_);
    return items_.size();
}

// -------------------------------------------------------------------- life

TServiceClient::TServiceClient()
    : Configuration(TNativeRecord<TConfiguration>::New()), client_(std::make_unique<common::TGenericIPClient>())
{
    client_->SetReadMessageFormatType(common::mftDWORD);
    client_->SetReadMessageFormatSize(4);
    client_->SetWriteMessageFormatType(common::mftNone);
    // The handlers capture this, which is why the destructor clears them before it disconnects.
    // The enum values are passed on as plain integers, so the header can do with a forward
    // declaration of the TCP client.
    client_->OnSocketErrorEvent = [this](common::TGenericIPClient*, common::TErrorEvent kind) {
        ClientErrorEvent(static_cast<int32_t>(kind));
    };
    client_->OnConnInfoEvent = [this](common::TGenericIPClient*, common::TConnInfo state) {
        ClientConnectionEvent(static_cast<int32_t>(state));
    };
    client_->OnReceiveEvent = [this](common::TGenericIPClient*, const void* block, uint32_t size) {
        ClientReceiveEvent(block, size);
    };
}

TServiceClient::~TServiceClient()
{
    // Cleared before the disconnect, so the owner gets no event from a client that is being
    // destroyed.
    OnServiceClientEvent = nullptr;
    if (client_) {
        try {
            client_->OnConnInfoEvent = nullptr;
            client_->OnSocketErrorEvent = nullptr;
            client_->OnReceiveEvent = nullptr;
            // An exception that left a destructor would end the process, so whatever the
            // disconnect throws is dropped here.
            client_->Disconnect();
        } catch (...) {
        }
    }
}

// Increments before returning: the first identifier is 0x70000001, one above kFirstInvokeBase. The
// sum is done unsigned because signed overflow is undefined; 0x7FFFFFFF is followed by
// -2147483648, so identifiers can be negative.
int32_t TServiceClient::NextInvokeID()
{
    // Wraps like the 32-bit counter it is.
    invokeCounter_ = static_cast<int32_t>(static_cast<uint32_t>(invokeCounter_) + 1u);
    return invokeCounter_;
}

// Calls the receiver directly, before the next record is decoded. Properties must therefore be set
// before this call.
void TServiceClient::Raise(int32_t Event)
{
    if (OnServiceClientEvent) OnServiceClientEvent(Event);
}

void TServiceClient::Debug(const std::string& Text)
{
    if (OnDebugEvent) OnDebugEvent(Text);
}

// --------------------------------------------------------------- requests

int32_t TServiceClient::SCConnect(int32_t AddressType, const std::string& Address, uint16_t Port)
{
    try {
        // Connected turns true when the TCP client reports state 0, not when the attempt begins.
        if (!client_ || Connected) return 1;
        return client_->Connect(AddressType, Address, Port);
    } catch (...) {
        return 1;
    }
}

int32_t TServiceClient::SCDisconnect()
{
    try {
        return client_ ? client_->Disconnect() : 1;
    } catch (...) {
        return 1;
    }
}

int32_t TServiceClient::Send(const common::TServicePortBytes& Record)
{
    if (!client_) return 1;
    // Turns the TCP client's true into this class's 0 for success.
    return client_->Send(Record.data(), static_cast<uint32_t>(Record.size())) ? 0 : 1;
}

// Sends a request that is a header and nothing more. InvokeID stays 0 if there is no TCP client;
// once a number is drawn it stays set even when the send fails, so callers must go by the return
// value.
int32_t TServiceClient::SendServiceRequest(int32_t& InvokeID, uint16_t Type, uint16_t Sub)
{
    InvokeID = 0;
    try {
        if (!client_) return 1;
        InvokeID = NextInvokeID();
        return Send(common::EncodeHeaderOnly(Type, Sub, static_cast<uint32_t>(InvokeID)));
    } catch (...) {
        return 1;
    }
}

int32_t TServiceClient::SCGetRegistrySetting(int32_t& InvokeID, const std::string& Key, const std::string& ValueName,
                                             uint16_t Kind)
{
    InvokeID = 0;
    try {
        if (!client_) return 1;
        InvokeID = NextInvokeID();
        common::TRegistryValue value;
        value.Kind = Kind;
        return Send(common::EncodeRegistryRequest(common::rskRead, static_cast<uint32_t>(InvokeID), Key, ValueName,
                                                  value));
    } catch (...) {
        return 1;
    }
}

int32_t TServiceClient::SCSetRegistrySetting(int32_t& InvokeID, const std::string& Key, const std::string& ValueName,
                                             uint16_t Kind, const std::string& Value)
{
    InvokeID = 0;
    try {
        if (!client_) return 1;
        InvokeID = NextInvokeID();
        common::TRegistryValue kind;
        kind.Kind = Kind;
        // The 128-byte request of a read, made a write; the value follows.
        common::TServicePortBytes record =
            common::EncodeRegistryRequest(common::rskRead, static_cast<uint32_t>(InvokeID), Key, ValueName, kind);
        // Bytes 6 and 7 hold the sub-kind, low byte first; the rest of the read request is kept as
        // encoded.
        record[6] = static_cast<uint8_t>(common::rskWrite);
        record[7] = 0;
        switch (Kind) {
        case common::rvkText: {
            // Up to the first zero, as the value is a zero-terminated text;
            // an empty value goes as a one-character text holding a zero.
            const std::string text(Value.c_str());
            // With the closing zero below, an empty value adds two zero bytes and the record is
            // 130 bytes long; "AB" adds 41 42 00 in hex and makes it 131.
            if (text.empty()) record.push_back(0);
            record.insert(record.end(), text.begin(), text.end());
            record.push_back(0);
            break;
        }
        case common::rvkInteger: {
            int32_t number = 0;
            const char* first = Value.data();
            const char* last = Value.data() + Value.size();
            while (first < last && std::isspace(static_cast<unsigned char>(*first))) ++first;
            // from_chars accepts neither leading spaces nor a plus sign, so both are skipped by
            // hand: " +42" is read as 42.
            if (first < last && *first == '+') ++first;
            const auto [end, ec] = std::from_chars(first, last, number);
            // Requiring end to equal last refuses trailing characters such as "12x" or "12 ", and
            // ec catches numbers outside 32 bits. InvokeID keeps the number already drawn.
            if (ec != std::errc() || end != last || first == last) return 1;  // not a number: nothing sent
            for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(static_cast<uint32_t>(number) >> (8 * i)));
            break;
        }
        case common::rvkYesNo: {
            std::string upper(Value.c_str());
            std::transform(upper.begin(), upper.end(), upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            // Upper or lower case does not matter, but the word does: "True" writes 1, while "yes"
            // and "1" write 0.
            record.push_back(upper == "TRUE" ? 1 : 0);
            break;
        }
        // Another kind adds no value bytes, so the record goes out with the 128 bytes of the
        // request.
        default: break;
        }
        // The encoder counted the request without its value, so the length is written again now
        // that the value is appended.
        PutLength(record);
        return Send(record);
    } catch (...) {
        return 1;
    }
}

int32_t TServiceClient::SCGetUserRegistrySettings(int32_t& InvokeID)
{
    return SendServiceRequest(InvokeID, common::etRegistry, common::rskConfigurationRead);
}

int32_t TServiceClient::SCSetUserRegistrySettings(int32_t& InvokeID)
{
    InvokeID = 0;
    try {
        if (!client_ || !Configuration) return 1;
        InvokeID = NextInvokeID();
        // Writes the whole block as it stands in Configuration, not just changed values. A caller
        // should see ConfigurationRead true first, or values never read from the server go out
        // with the rest.
        return Send(common::EncodeConfigurationRecord(common::rskConfigurationWrite, static_cast<uint32_t>(InvokeID),
                                                      Configuration->Value));
    } catch (...) {
        return 1;
    }
}

int32_t TServiceClient::SCStartServer(int32_t& InvokeID) { return SendServiceRequest(InvokeID, common::etStartServer, 0); }
int32_t TServiceClient::SCStopServer(int32_t& InvokeID) { return SendServiceRequest(InvokeID, common::etStopServer, 0); }
int32_t TServiceClient::SCGetStatistics(int32_t& InvokeID) { return SendServiceRequest(InvokeID, common::etStatistics, 0); }
int32_t TServiceClient::SCGetCustomStatistics(int32_t& InvokeID)
{
    return SendServiceRequest(InvokeID, common::etCustomStatistics, 0);
}
int32_t TServiceClient::SCGetVersionInfo(int32_t& InvokeID)
{
    return SendServiceRequest(InvokeID, common::etVersionInfo, 0);
}
int32_t TServiceClient::SCGetServiceInformation(int32_t& InvokeID, int32_t Index, int32_t Sub)
{
    // Both numbers are shifted into the record's own ranges: Index 1 with Sub 2 goes out as type
    // 21, sub-kind 12.
    return SendServiceRequest(InvokeID, static_cast<uint16_t>(Index + 20), static_cast<uint16_t>(Sub + 10));
}

// -------------------------------------------------------------- TCP events

void TServiceClient::ClientConnectionEvent(int32_t State)
{
    if (State == 0) {
        Connected = true;
        ServerName = client_ ? client_->MachineAddress() : std::string();
        ServerPort = client_ ? client_->MachinePort() : 0;
        ReasonCode = 0;
    } else {
        Connected = false;
        // The queue list is emptied with the connection, while the values in Statistics stay as
        // last received.
        QueueList.Clear();
        // State 1, a plain disconnect, gives reason 3; any other nonzero state, such as 2 for a
        // lost connection, gives reason 2.
        ReasonCode = State == 1 ? 3 : 2;
    }
    Raise(1);
}

void TServiceClient::ClientErrorEvent(int32_t Kind)
{
    if (OnDebugEvent) {
        std::string text = Quoted("SVCC") + "," + Quoted("ClientErrorEvent") + ",";
        // Kind 1 gives "SVCC","ClientErrorEvent","eeSend"; an unknown kind leaves the third field
        // empty after the comma.
        if (const char* name = ErrorKindName(Kind)) text += Quoted(name);
        OnDebugEvent(text);
    }
    // Failed connects and disconnects are reported as event 1 with reasons 1 and 4; other kinds
    // reach the debug text only. Connected is left to ClientConnectionEvent.
    if (Kind == 3) {
        ServerName.clear();
        ServerPort = 0;
        ReasonCode = 1;
        Raise(1);
    } else if (Kind == 4) {
        ReasonCode = 4;
        Raise(1);
    }
}

void TServiceClient::ClientReceiveEvent(const void* Block, uint32_t Size)
{
    const auto* bytes = static_cast<const uint8_t*>(Block);
    size_t at = 0;
    try {
        // In a 40-byte block with records of 16 and 24 bytes, at goes 0, 16, 40. If the second
        // claimed 30 bytes, the walk would stop there with the first already reported.
        while (bytes && at < Size) {
            const size_t left = Size - at;
            const uint8_t* record = bytes + at;
            common::TServicePortHeader header;
            // A record that cannot hold its header, or whose length is below
            // the header or past the block, ends the walk of this block.
            if (!common::DecodeServicePortHeader(record, left, header) || header.Length < 12 ||
                static_cast<size_t>(header.Length) > left) {
                Debug(Quoted("SVCC") + "," + Quoted("ClientReceiveEvent") + "," + Quoted("Malformed") +
                      " Record length " + std::to_string(header.Length) + " at " + std::to_string(at) + " of " +
                      std::to_string(Size));
                return;
            }
            const size_t size = static_cast<size_t>(header.Length);
            switch (header.EventType) {
            case common::etConfirmation:
                if (header.SubKind == 1) ProcessConfirmationEvent(record, size);
                break;
            case common::etFailure:
                if (header.SubKind == 1) ProcessFailureEvent(record, size);
                break;
            case common::etRegistry:
                // A record of 12 bytes is a bare header and carries no settings to decode.
                if (header.SubKind == common::rskConfigurationRead && size > 12) ProcessRegistryEvent(record, size);
                break;
            case common::etInformationText:
                if (size > 12) ProcessInfoTextEvent(record, size);
                break;
            case common::etServerStatus: ProcessServerStatusEvent(record, size); break;
            case common::etStatistics: ProcessStatisticsEvent(record, size); break;
            case common::etCustomStatistics: ProcessCustomStatisticsEvent(record, size); break;
            case common::etVersionInfo: ProcessVersionInfoEvent(record, size); break;
            default: break;
            }
            // Advances by the record's stated length, not by what the decoder read, so unknown
            // types and extra trailing fields are stepped over.
            at += size;
        }
    } catch (const std::exception& e) {
        // The confirmation, failure, status and version decoders have no handler of their own, so
        // a short record of theirs ends here and the rest of the block is dropped. The other
        // decoders catch standard exceptions themselves and the walk goes on.
        Debug(Quoted("SVCC") + "," + Quoted("ClientReceiveEvent") + "," + Quoted("Exception") + " " + e.what());
    } catch (...) {
        Debug(Quoted("SVCC") + "," + Quoted("ClientReceiveEvent") + "," + Quoted("Exception") + " unknown");
    }
}

// ---------------------------------------------------------------- decoders

void TServiceClient::ProcessConfirmationEvent(const uint8_t* Record, size_t Size)
{
    TRecordReader r(Record, Size, 8);
    EventType = 2;
    InvokeIdentifier = r.I32();
    ReasonCode = 0;
    // Cleared first, so a confirmation without a value does not show one from an earlier record.
    EventDataStr.clear();
    EventDataInt = 0;
    EventDataBool = false;
    // A value, if present, starts at byte 16 with its kind, and its data follows at byte 20; an
    // integer confirmation thus needs 24 bytes. An unknown kind leaves the three data fields
    // cleared.
    if (Size > 16) {
        TRecordReader body(Record, Size, 16);
        const int32_t kind = body.I32();
        if (kind == common::rvkText) EventDataStr = body.Rest();
        else if (kind == common::rvkInteger) EventDataInt = body.I32();
        else if (kind == common::rvkYesNo) EventDataBool = body.U8() != 0;
    }
    Raise(2);
}

void TServiceClient::ProcessFailureEvent(const uint8_t* Record, size_t Size)
{
    TRecordReader r(Record, Size, 8);
    EventType = 3;
    InvokeIdentifier = r.I32();
    // The reason is the 16-bit number at byte 12, right after the identifier.
    ReasonCode = r.U16();
    EventDataStr.clear();
    EventDataInt = 0;
    EventDataBool = false;
    Raise(3);
}

void TServiceClient::ProcessRegistryEvent(const uint8_t* Record, size_t Size)
{
    try {
        // The values read before a short end stay set.
        if (!common::DecodeConfigurationRecord(Record, Size, Configuration->Value))
            throw std::out_of_range("Read past the end of the record");
        InvokeIdentifier = TRecordReader(Record, Size, 8).I32();
        // Set only after a complete decode. A short block raises no event 4 and leaves the flag as
        // it was.
        ConfigurationRead = true;
        EventType = 4;
        Raise(4);
    } catch (const std::exception& e) {
        Debug(Quoted("ProcessRegistryEvent:") + e.what());
    }
}

void TServiceClient::ProcessInfoTextEvent(const uint8_t* Record, size_t Size)
{
    try {
        // The text is read before anything is assigned, so a length that runs past the record
        // leaves all properties unchanged.
        EventDataStr = TRecordReader(Record, Size, 12).Counted();
        InvokeIdentifier = TRecordReader(Record, Size, 8).I32();
        EventType = 5;
        Raise(5);
    } catch (const std::exception& e) {
        Debug(Quoted("ProcessInfoTextEvent:") + e.what());
    }
}

void TServiceClient::ProcessServerStatusEvent(const uint8_t* Record, size_t Size)
{
    // Reading starts at byte 6 because the status is carried in the header's sub-kind; the
    // identifier follows at 8 and the reason at 12.
    TRecordReader r(Record, Size, 6);
    EventType = 6;
    EventDataInt = r.U16();
    InvokeIdentifier = r.I32();
    ReasonCode = r.U16();
    // Done before the event, so a receiver of status 3 or 4 already finds zeros and an empty queue
    // list.
    if (EventDataInt == 3 || EventDataInt == 4) ResetStatistics();
    Raise(6);
}

void TServiceClient::ProcessStatisticsEvent(const uint8_t* Record, size_t Size)
{
    try {
        TRecordReader r(Record, Size, 8);
        EventType = 8;
        InvokeIdentifier = r.I32();
        TServiceStatistics& s = Statistics;
        // The fields follow each other without padding: from byte 12 come 84 bytes of Head, 12 of
        // Agents, 5 of Flags and 8 of Devices, so the queues start at byte 121. The order of these
        // reads is the record's layout.
        for (int32_t& v : s.Head) v = r.I32();
        for (int32_t& v : s.Agents) v = r.I32();
        for (uint8_t& v : s.Flags) v = r.U8();
        for (int32_t& v : s.Devices) v = r.I32();
        s.ActiveConsoleUsers = s.Head[6];
        s.CTIDriverActive = s.Flags[0] != 0;
        s.ConfigDatabaseActive = s.Flags[1] != 0;
        s.LoggingDatabaseActive = s.Flags[2] != 0;
        s.CommunicationsActive = s.Flags[3] != 0;
        // Emptied before the new queues are read. If the record then ends early, the queues read
        // so far stay in the list and event 8 is not raised.
        QueueList.Clear();
        for (;;) {
            TQueueDataItem item;
            item.QueueId = r.I32();
            // An identifier of -1 closes the list, with no name or values behind it. Each pass
            // uses up at least four bytes or throws, so a record without the -1 cannot loop
            // forever.
            if (item.QueueId == -1) break;
            item.QueueName = r.Counted();
            for (int32_t& v : item.Values) v = r.I32();
            QueueList.Add(std::move(item));
        }
        for (int32_t& v : s.Tail) v = r.I32();
        s.ActiveCalls = s.Tail[1];
        Raise(8);
    } catch (const std::exception& e) {
        Debug(Quoted("ProcessStatisticsEvent:") + e.what());
    }
}

void TServiceClient::ProcessCustomStatisticsEvent(const uint8_t* Record, size_t Size)
{
    try {
        TRecordReader r(Record, Size, 8);
        EventType = 9;
        InvokeIdentifier = r.I32();
        TServiceStatistics& s = Statistics;
        // Four bytes of users, four one-byte flags and four bytes of calls follow the identifier,
        // 24 bytes in all. The arrays and the queue list keep what the last full statistics record
        // left there.
        s.ActiveConsoleUsers = r.I32();
        s.CTIDriverActive = r.U8() != 0;
        s.ConfigDatabaseActive = r.U8() != 0;
        s.LoggingDatabaseActive = r.U8() != 0;
        s.CommunicationsActive = r.U8() != 0;
        s.ActiveCalls = r.I32();
        Raise(9);
    } catch (const std::exception& e) {
        Debug(Quoted("ProcessCustomStatisticsEvent:") + e.what());
    }
}

void TServiceClient::ProcessVersionInfoEvent(const uint8_t* Record, size_t Size)
{
    TRecordReader r(Record, Size, 8);
    EventType = 15;
    InvokeIdentifier = r.I32();
    // If the text is cut short, the exception goes up to the walk; event type and identifier are
    // already changed by then, but event 15 is not raised.
    EventDataStr = r.Counted();
    Raise(15);
}

void TServiceClient::ResetStatistics()
{
    Statistics = TServiceStatistics{};
    QueueList.Clear();
}

uint32_t TServiceClient::StatisticsSnapshot(com::THandleRef<com::THandleTarget>& Keep) const
{
    // The text is whatever EventDataStr holds now, whichever kind of record set it. Later records
    // do not alter the copy.
    auto* snapshot = new TStatisticsSnapshot(Statistics, EventDataStr);
    Keep = com::THandleRef<com::THandleTarget>(snapshot);
    return snapshot->Handle();
}

}  // namespace admin
