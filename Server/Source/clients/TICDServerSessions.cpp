// TICDServer operations about one client's session: the call information
// record 17 and the data packet cursor, the server information 20, the
// agent location 107, the client module version 241, the takeover of a new
// TCP connection by a session, the connection status text, and the
// permission information 250 with its six permission sets.
#include "Server/Source/clients/TICDServer.h"

#include "Server/Source/clients/IniValues.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/TConnectionNode.h"
#include "common/protocol/CallInformationRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/ServerRecords.h"

#include <filesystem>
#include <system_error>

namespace server {

namespace {

// Turns a one-character permission field into a text, so that the permission rows further down can
// be built from strings alone. The character is passed on unchecked: a zero byte gives a text of
// length 1, not an empty one.
std::string Flag(char c) { return std::string(1, c); }

// The installation path with "\" as a folder separator, in the form the
// file system takes.
std::string LocalPath(std::string text)
{
    // The text came in by value, so the caller's own copy keeps its backslashes.
    // AnswerModuleVersion relies on that, because it still needs the backslash form for the path
    // it sends back.
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

bool IsRegularFile(const std::string& path)
{
    // With the error_code overload a failed status query ends up in error instead of being thrown,
    // so a path that does not exist simply gives false.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A module name names one folder below the installation path: no separator,
// no "..", no zero byte.
bool SafeModuleName(const std::string& name)
{
    // The explicit length 3 keeps the zero byte in the search set; built from the bare literal,
    // the string would end after the backslash. The two dots are looked for anywhere in the name,
    // so "a..b" is refused as well as "..". An empty name is refused because it would stand for
    // the installation path itself.
    return !name.empty() && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
           name.find("..") == std::string::npos;
}

// The setup file stays inside the module's folder.
bool InsideFolder(const std::string& folder, const std::string& relative)
{
    // A zero byte would end the name early in a file system call that takes C strings, and the
    // file opened would then differ from the text tested here.
    if (relative.find('\0') != std::string::npos) return false;
    const std::filesystem::path rel(LocalPath(relative));
    // Joining with "/" lets an absolute right-hand path replace the left one, so such a path, or
    // one with a drive or share name, is refused before the join.
    if (rel.empty() || rel.is_absolute() || rel.has_root_name()) return false;
    const std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
    // Normalising works on the text alone and does not touch the disk. With folder "inst/mod" the
    // relative path "sub/../../x" becomes "inst/x", so the dots are resolved before the
    // comparison.
    const std::filesystem::path full = (std::filesystem::path(folder) / rel).lexically_normal();
    // The paths are compared element by element, not character by character, so "inst/mod2" is not
    // taken to lie in "inst/mod". For "inst/mod/setup.exe" b reaches the end of base, which means
    // inside; for "inst/x" it stops at "mod", which means outside.
    const auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    // A folder written with a trailing separator has an empty last element that full does not
    // match, so stopping there counts as the end of base too. The last test refuses a name that
    // normalises to the very path of the folder.
    return (b == base.end() || b->empty()) && full != base;
}

}  // namespace

int32_t TICDServer::RequestInvokeOf(TICDClientConn* connection)
{
    // A null connection gives 0, so the tracing callers need no test of their own. The id is read
    // under the connection's lock because SetPending and MoveConnection write it under that lock.
    if (connection == nullptr) return 0;
    TLockHold connectionHold(*connection);
    const int32_t invokeId = connection->InvokeID;
    connectionHold.Release();
    return invokeId;
}

// --- Call information record ----------------------------------------------------

void TICDServer::WriteAgentCallInfo(std::string& stream, const std::string& reference, uint16_t status,
                                    int32_t category, uint16_t instance, TICDCallInformation* information,
                                    int32_t dataValue, int32_t cause, int32_t queuedTime, bool honourWithholding)
{
    // The record is built in one pass: head, information image, packets. Its length and packet
    // count are not known yet and are patched into the head at the end. The invoke id is a new one
    // from NextInvokeId, not that of a client's request.
    common::TCallInformationHead head;
    head.Header = {common::crtCallInformation, common::rscData, static_cast<uint32_t>(NextInvokeId())};
    head.Category = category;
    head.Status = status;
    head.Instance = instance;
    head.DataValue = dataValue;
    head.Cause = cause;
    head.QueuedTime = queuedTime;
    head.Reference = reference;
    // The offsets patched at the end count from the start of the stream, so anything left over
    // from an earlier use has to go first.
    stream.clear();
    common::AppendCallInformationHead(stream, head);
    // Without an information object the record is a bare head with a packet count of 0; the packet
    // loop is then skipped as well.
    if (information != nullptr) {
        std::vector<uint8_t> image;
        information->WriteImage(image);
        stream.append(reinterpret_cast<const char*>(image.data()), image.size());
    }
    uint16_t count = 0;
    const TICDCallDataPacketList* packets = information != nullptr ? information->DataPackets.get() : nullptr;
    // With honourWithholding set, an information object marked PacketsSent goes out without its
    // packets and with count 0. SendAgentCallInfo passes true and BuildAgentCallInfo false, so a
    // stream built for later carries the packets whatever the mark says.
    if (packets != nullptr && !(honourWithholding && information->PacketsSent)) {
        // The count field has 16 bits. Stopping at 65535 keeps the count from wrapping round to 0
        // while the packets are still in the stream.
        for (int i = 0; i < packets->Count() && count < 0xFFFF; ++i) {
            const TICDCallDataPacketItem* item = packets->Items(i);
            if (item == nullptr) continue;
            // Marks where this packet begins. If appending throws halfway, the stream is cut back
            // to this point, so the next packet follows the last whole one and count still agrees
            // with what was written.
            const size_t end = stream.size();
            try {
                if (!common::AppendDataPacket(stream, {item->Kind, item->Label, item->Data})) continue;
                ++count;
            } catch (...) {
                stream.resize(end);
            }
        }
    }
    // The length field leaves out the record header: a stream of 300 bytes gets 300 less
    // RecordHeaderSize. It has to be written after the last packet, when the size is final.
    common::PutUInt32(stream, common::CallInformationLengthOffset,
                      static_cast<uint32_t>(stream.size() - common::RecordHeaderSize));
    common::PutUInt16(stream, common::CallInformationCountOffset, count);
}

void TICDServer::SendAgentCallInfo(TICDClientConn* connection, uint16_t status, int32_t category, uint16_t instance,
                                   TICDCallInformation* information, int32_t dataValue, int32_t cause,
                                   int32_t queuedTime)
{
    if (connection == nullptr) return;
    Guarded(
        [&] {
            std::string record;
            // The reference stays empty for the client's own copy. The agent's reference is
            // patched into the same bytes afterwards, so one build serves both the client and the
            // tapping connections.
            WriteAgentCallInfo(record, "", status, category, instance, information, dataValue, cause, queuedTime,
                               true);
            // The flag is copied out and the lock given up before Send, so the connection's lock
            // is not held while data goes out.
            TLockHold connectionHold(*connection);
            const bool connected = connection->Connected;
            connectionHold.Release();
            if (connected) Send(connection, record, false);
            // This part does not depend on connected: the tapping connections get the record even
            // when the agent's own link is down. It has to follow Send, since the patch changes
            // the bytes that the client was to receive with an empty reference.
            if (TICDAgentDetails* agent = connection->Agent; agent != nullptr) {
                common::PutCallInformationReference(record, agent->Agent_Unique_Ref.str());
                SendTappingBroadcast(agent->TappingConnections, record.data(), static_cast<uint32_t>(record.size()));
            }
        },
        connection, "2015", ConnectionInformation(connection), "0", false);
}

bool TICDServer::BuildAgentCallInfo(std::string& stream, const std::string& reference, uint16_t status,
                                    int32_t category, uint16_t instance, TICDCallInformation* information,
                                    int32_t dataValue, int32_t cause, int32_t queuedTime)
{
    bool built = false;
    Guarded(
        [&] {
            WriteAgentCallInfo(stream, reference, status, category, instance, information, dataValue, cause,
                               queuedTime, false);
            // Set as the last step, so a true result means that the record was completed. On false
            // the stream may hold part of a record and must not be sent.
            built = true;
        },
        nullptr, "2015", "", "1", false);
    return built;
}

void TICDServer::SendAgentCallInfoStream(TICDClientConn* connection, std::string& stream)
{
    Guarded(
        [&] {
            // The reference field lies inside the head, so a shorter stream has no room for the
            // patches below and is dropped.
            if (connection == nullptr || stream.size() < common::CallInformationHeadSize) return;
            TLockHold connectionHold(*connection);
            // Both flags are read under one hold of the lock, so they belong to the same moment.
            // Unlike in SendAgentCallInfo, a logged-out session ends the method here, for the
            // tapping connections too.
            const bool loggedOut = connection->LoginState == clfLoggedOut;
            const bool connected = connection->Connected;
            connectionHold.Release();
            if (loggedOut) return;
            // The stream is the caller's and may carry a reference from its build, or the agent's
            // reference left by an earlier call, so it is blanked before the client's copy goes
            // out.
            common::PutCallInformationReference(stream, "");
            if (connected) Send(connection, stream, false);
            TICDAgentDetails* agent = connection->Agent;
            // The caller's stream keeps the agent's reference after this block; without tapping
            // connections it is left with the blank one.
            if (agent != nullptr && agent->TappingConnections.Count() > 0) {
                common::PutCallInformationReference(stream, agent->Agent_Unique_Ref.str());
                SendTappingBroadcast(agent->TappingConnections, stream.data(), static_cast<uint32_t>(stream.size()));
            }
        },
        nullptr, "2015", "", "2", false);
}

// --- Data packet cursor -----------------------------------------------------------

void TICDServer::SetDataCursor(std::string_view record, size_t position, int32_t count)
{
    // Position is the offset of the next unread packet in record, count the number of packets
    // still to come. CheckAndRaise sets 24 and 3 for a record of type 240 and clears the cursor
    // again once the event is over, on both ways out.
    DataCursorRecord = record;
    DataCursorPosition = position;
    DataCursorCount = count;
}

// Position 0 and count 0 are the state that GetDataPacket takes for "nothing left", so a later
// call returns true and leaves its output arguments alone.
void TICDServer::ClearDataCursor() { SetDataCursor({}, 0, 0); }

bool TICDServer::GetDataPacket(int32_t& type, std::string& label, std::string& data)
{
    try {
        // Mind the sense of the result: true means there is no packet, false that one was
        // delivered. With a count of 3 and sound packets, the first three calls return false and
        // the fourth returns true.
        if (DataCursorCount <= 0 || DataCursorPosition == 0) return true;
        // Decoding moves a local copy of the position. The member follows further down, after the
        // packet has been read and handed over.
        size_t position = DataCursorPosition;
        common::TDataPacket packet;
        if (!common::ReadDataPacket(DataCursorRecord, position, packet)) {
            // A packet running past its record: nothing beyond is read.
            ClearDataCursor();
            return true;
        }
        type = packet.Type;
        label = std::move(packet.Label);
        data = std::move(packet.Data);
        if (Tracing())
            Trace(common::QuotedFields({"GetDataPacket", "Type=" + std::to_string(type), "Label=" + label,
                                        "Data=" + data}));
        DataCursorPosition = position;
        // The last packet resets the whole cursor, record and position included, so nothing of a
        // finished record stays reachable through it.
        if (--DataCursorCount == 0) ClearDataCursor();
        return false;
    } catch (...) {
        // To the caller a failure looks like the end of the packets, so a loop that reads until
        // true ends here as well.
        return true;
    }
}

// --- Server information and agent location ------------------------------------------

void TICDServer::SendServerInformation(TICDClientConn* connection, int32_t invokeId, uint32_t sizeLow,
                                       uint32_t sizeHigh)
{
    if (connection == nullptr) return;
    Guarded(
        [&] {
            // One copy of the settings is taken up front, so the fields of the answer come from
            // the same moment even if the settings change meanwhile.
            const TServerSettings settings = CurrentSettings();
            // This is a reference to the server's own member, not a local: what is written here
            // outlives the call. That is why the password is blanked again once the record is
            // built.
            common::TICDServerInformation& info = ServerInformation;
            info.ServerVersion = settings.Version.substr(0, 10);
            info.MajorVersion = settings.Major;
            info.MinorVersion = settings.Minor;
            info.VoiceServerName = settings.VoiceServerName.substr(0, 50);
            info.VoiceServerPort = settings.VoiceServerPort;
            info.DeviceConfiguration = settings.DeviceConfiguration;
            info.LoggingDatabase = settings.LoggingDatabase;
            // Two 32-bit halves form one size: sizeHigh 1 and sizeLow 5 give 4294967301. The high
            // half is widened before the shift, because shifting a 32-bit value by 32 is
            // undefined.
            info.LoggingDatabaseSize = static_cast<int64_t>((uint64_t(sizeHigh) << 32) | sizeLow);
            info.CTDriverName = settings.CTDriverName;
            info.CTUserName = settings.CTUserName;
            // The stored password is only scrambled, so readable: it goes to
            // a logged-in session with a permission group, never before.
            const bool entitled = LoginStateOf(connection) == clfLoggedIn && !GetClientPermissionGroup(connection).empty();
            // A session that is not entitled is not refused: it gets the same record with an empty
            // password field.
            info.CTUserPassword = entitled ? settings.CTUserPassword : std::string();
            std::string record;
            common::AppendServerInformationRecord(
                record, {common::srtServerInformation, common::rscData, static_cast<uint32_t>(invokeId)}, info);
            // The record holds its own bytes by now, so the shared member can drop the password
            // before the send.
            info.CTUserPassword.clear();
            Send(connection, record, false);
        },
        connection, "2022", ConnectionInformation(connection), "0", true);
}

void TICDServer::SendSystemStatus(TICDClientConn* connection, int32_t invokeId, int32_t destinationKind,
                                  const std::string& destinationNumber)
{
    if (connection == nullptr) return;
    Guarded(
        [&] {
            common::TAgentLocationRecord r;
            // The answer carries the invoke id it was called with, so the client can match it to
            // its request. The other header fields keep the defaults of the record type.
            r.Header.InvokeId = static_cast<uint32_t>(invokeId);
            r.DestinationKind = destinationKind;
            r.DestinationNumber = destinationNumber;
            std::string record;
            common::AppendAgentLocationRecord(record, r);
            Send(connection, record, false);
            // Until the pending kind is cleared, CheckAndRaise refuses a further request of the
            // same kind with ICDEC_ALREADY, so this belongs to giving the answer.
            ClearPendingRequest(connection);
        },
        connection, "2022", ConnectionInformation(connection), "0", true);
}

// --- Client module version ------------------------------------------------------------

void TICDServer::ClientModuleVersion(TICDClientConn* connection, std::string_view record)
{
    if (connection == nullptr) return;
    try {
        common::TRecordHeader header;
        common::DecodeRecordHeader(record, header);
        const auto invokeId = static_cast<int32_t>(header.InvokeId);
        // HandleRecord comes here directly and not through CheckAndRaise, so the invoke id has to
        // be recorded here. With setKind false, SetPending stores the id and leaves the pending
        // kind of another open request as it is.
        currentInvoke_ = invokeId;
        SetPending(connection, 0, invokeId, false);
        // Another sub-code is dropped without an answer. The id was stored before this test, so a
        // dropped record still leaves its id on the connection.
        if (header.SubCode != common::rscRequest) return;
        common::TModuleVersionRecord request;
        if (!common::DecodeModuleVersionRecord(record, request)) {
            if (Tracing())
                Trace(common::QuotedFields({"ClientModuleVersion.Error(ICDEC_COMMUNICATION)",
                                            "TN:" + std::to_string(invokeId),
                                            "IP=" + connection->IPAddress.str() + ":" + std::to_string(connection->Port)}));
            // The header was readable even though the body was not, so the client can still be
            // answered under its own invoke id.
            FailRequest(connection, invokeId, common::ICDEC_COMMUNICATION);
            return;
        }
        {
            // One hold for both assignments keeps name and version a matching pair for other
            // readers. The block ends before the answer is worked out, so the lock is not held
            // while files are read.
            TLockHold connectionHold(*connection);
            connection->ModuleName = request.Name;
            connection->ModuleVersion = request.Version;
        }
        AnswerModuleVersion(connection, header, request.Reserved, request.Name, request.Version);
    } catch (...) {
        if (Tracing())
            Trace(common::QuotedFields(
                {"ProcessModuleVersionInformation", "Exception", common::CurrentExceptionText()}));
    }
}

void TICDServer::AnswerModuleVersion(TICDClientConn* connection, const common::TRecordHeader& header,
                                     uint16_t reserved, const std::string& module, const std::string& version)
{
    const auto invokeId = static_cast<int32_t>(header.InvokeId);
    const std::string where = "IP=" + connection->IPAddress.str() + ":" + std::to_string(connection->Port);
    const std::string installation = CurrentSettings().ClientInstallationPath;
    // Traces the error with its fields, the invoke id and the address, then answers the client
    // with code. It does not leave the method, so each use is followed by a return.
    const auto fail = [&](const char* error, uint16_t code, std::initializer_list<std::string> fields) {
        if (Tracing()) {
            std::string line = common::QuotedFields({std::string("ClientModuleVersion.Error(") + error + ")"});
            for (const std::string& f : fields) line += "," + common::QuotedFields({f});
            line += "," + common::QuotedFields({"TN:" + std::to_string(invokeId), where});
            Trace(line);
        }
        FailRequest(connection, invokeId, code);
    };
    // The module name is joined on without a separator, so the installation path has to end in
    // one: "C:\Clients\" and "Phone" give "C:/Clients/Phone".
    const std::string moduleFolder = LocalPath(installation) + module;
    const std::string setupIni = moduleFolder + "/setup.ini";
    // Without an installation path there is no module folder to look in.
    if (installation.empty() || !SafeModuleName(module) || !IsRegularFile(setupIni)) {
        fail("ICDEC_INVALIDCLIENTTYPE", common::ICDEC_INVALIDCLIENTTYPE,
             {"Module:" + module, "Original:" + version, "Path:" + installation});
        return;
    }
    // The value is looked up under the module's own name. An empty version has an error code of
    // its own, which lets the client tell it from an unknown module.
    const std::string newVersion = ReadIniValue(setupIni, module, "Version");
    if (newVersion.empty()) {
        fail("ICDEC_INVALIDREFERENCE", common::ICDEC_INVALIDREFERENCE,
             {"Module:" + module, "Original:" + version, "New:" + newVersion});
        return;
    }
    const std::string setupFile = ReadIniValue(setupIni, module, "SetupFile");
    // This is the path as the client gets it, with backslashes, while the disk is tested with
    // forward slashes. From "C:\Clients\", "Phone" and "disk1\setup.exe" the client gets
    // "C:\Clients\Phone\disk1\setup.exe" and the server looks at
    // "C:/Clients/Phone/disk1/setup.exe".
    const std::string fullPath = installation + module + "\\" + setupFile;
    // The file name comes from the setup.ini and not from the client, yet it is held to the
    // module's folder too. InsideFolder needs just the text, so it can run before the disk is
    // asked.
    if (setupFile.empty() || !InsideFolder(moduleFolder, setupFile) ||
        !IsRegularFile(moduleFolder + "/" + LocalPath(setupFile))) {
        fail("ICDEC_INVALIDPROPERTYREFERENCE", common::ICDEC_INVALIDPROPERTYREFERENCE,
             {"Module:" + module, "Original:" + version, "New:" + newVersion, "File:" + fullPath});
        return;
    }
    if (Tracing())
        Trace(common::QuotedFields({"ClientModuleVersion", "Module:" + module, "Original:" + version,
                                    "New:" + newVersion, "File:" + fullPath, "TN:" + std::to_string(invokeId),
                                    where}));
    common::TModuleVersionRecord reply;
    reply.Header = {common::srtModuleVersion, common::rscReply, header.InvokeId};
    reply.Reserved = reserved;
    // In the reply Name holds the path of the setup file, whereas in the request it held the
    // module name. The client's own version is traced but not compared, so a client that is
    // already up to date gets the same reply and has to compare for itself.
    reply.Name = fullPath;
    reply.Version = newVersion;
    std::string bytes;
    // If the record cannot be written, nothing has been sent yet, so the failure remains the one
    // answer to this request.
    if (!common::AppendModuleVersionRecord(bytes, reply)) {
        fail("ICDEC_INVALIDPROPERTYREFERENCE", common::ICDEC_INVALIDPROPERTYREFERENCE,
             {"Module:" + module, "Original:" + version, "New:" + newVersion, "File:" + fullPath});
        return;
    }
    Send(connection, bytes, false);
}

// --- Connection takeover and status text --------------------------------------------

void TICDServer::MoveConnection(TICDClientConn* session, TICDClientConn* fresh)
{
    // After the call fresh is left without a node and marked unconnected, while session has its
    // node, address, host name, port and invoke id. The login state of session is not touched,
    // which is what lets a session go on over a new TCP connection.
    if (session == nullptr || fresh == nullptr || session == fresh) return;
    // B's fields first, under its own lock (a connection's lock is taken
    // alone), then everything of A under A's lock.
    TLockHold freshHold(*fresh);
    const int32_t invokeId = fresh->InvokeID;
    const bool connected = fresh->Connected;
    const std::string address = fresh->IPAddress.str();
    const std::string hostName = fresh->HostName.str();
    const uint16_t port = fresh->Port;
    common::TConnectionNode* node = fresh->Node;
    fresh->Node = nullptr;
    fresh->Connected = false;  // node gone: its deferred destroy may follow
    freshHold.Release();

    TLockHold sessionHold(*session);
    session->InvokeID = invokeId;
    session->Connected = connected;
    session->IPAddress = address;
    session->HostName = hostName;
    session->Port = port;
    common::TConnectionNode* oldNode = session->Node;
    session->Node = node;
    {
        // The link table follows: the new node reaches A, the old node (while
        // the listener still has it) reaches no client object, B reaches none.
        std::unique_lock guard(linksLock_);
        // Both old links go first. If node is null or no longer in nodes_, session stays without a
        // link and ConnectionStatusText reports "No Comms Parent" for it.
        links_.erase(fresh);
        links_.erase(session);
        // The old node keeps its entry in nodes_, with a null client, because the entry stands for
        // the node and not for the session. If the old and the new node are the same, blanking it
        // would undo the link.
        if (oldNode != nullptr && oldNode != node) {
            const auto it = nodes_.find(oldNode);
            if (it != nodes_.end()) it->second = nullptr;
        }
        if (node != nullptr) {
            const auto it = nodes_.find(node);
            if (it != nodes_.end()) {
                it->second = session;
                links_[session] = node;
            }
        }
    }
}

void TICDServer::ConnectionStatusText(TICDClientConn* connection, std::string& text)
{
    try {
        if (connection == nullptr) {
            // The listener's own status line.
            text = listener_->SummaryText();
            return;
        }
        // The shared lock is held until the node has delivered its text, so MoveConnection cannot
        // change the link between the lookup and its use.
        std::shared_lock guard(linksLock_);
        const auto it = links_.find(connection);
        text = NodeStatusText(it == links_.end() ? nullptr : it->second);
    } catch (...) {
        text = "Comms Error";
    }
}

std::string TICDServer::NodeStatusText(const common::TConnectionNode* node)
{
    try {
        // Null stands for a connection without a link and has a wording of its own, apart from
        // "Comms Error", which reports a node whose text could not be obtained.
        return node != nullptr ? node->StatusText() : std::string("No Comms Parent");
    } catch (...) {
        return "Comms Error";
    }
}

// --- Permission information ----------------------------------------------------------

void TICDServer::ICDSSendPermissionInfo(const std::string& agentReference, const std::string& PURef, bool link,
                                        bool logon, TICDClientConn* connection)
{
    Guarded(
        [&] {
            // This is the id of the client's request and serves the trace; RequestInvokeOf gives 0
            // for a null connection. The record itself goes out under a new id.
            const std::string invoke = "InvokeID:" + std::to_string(RequestInvokeOf(connection));
            if (Tracing())
                Trace(common::QuotedFields({"ICDSSendPermissionInfo", logon ? "LoginInfo" : "LogoutInfo",
                                            "AURef:" + agentReference, "PURef:" + PURef, invoke}));
            if (PURef.empty()) {
                if (Tracing()) Trace(common::QuotedFields({"ICDSSendPermissionInfo", "Fail->Invalid->PermissionRef"}));
                return;
            }
            const TPermissionGroup* group = FindPermissionGroup(PURef);
            // An unknown group, or one that belongs to no community, sends nothing: the record
            // needs a community reference to be of use.
            if (group == nullptr || group->Community_Unique.empty()) return;
            if (Tracing())
                Trace(common::QuotedFields({"ICDSSendPermissionInfo", "Success", "AURef:" + agentReference,
                                            "PURef:" + PURef, "CURef:" + group->Community_Unique, invoke}));
            common::TPermissionInformationRecord r;
            r.Header.InvokeId = static_cast<uint32_t>(NextInvokeId());
            r.CommunityReference = group->Community_Unique;
            r.PermissionReference = group->Permission_Unique;
            r.AgentReference = agentReference;
            // The record carries both switches as numbers: a logon gives Take 1 and a logoff 0,
            // and Link follows the argument in the same way.
            r.Take = logon ? 1 : 0;
            r.Link = link ? 1 : 0;
            std::string record;
            common::AppendPermissionInformationRecord(record, r);
            Send(connection, record, false);
        },
        connection, "2050", ConnectionInformation(connection), "0", true);
}

bool TICDServer::PostClientPermissions(const std::string& PURef, TICDClientConn* connection)
{
    // Built before the try block because the exception handler at the end uses it too.
    const std::string invoke = "InvokeID:" + std::to_string(RequestInvokeOf(connection));
    try {
        if (Tracing()) Trace(common::QuotedFields({"PostClientPermissions", "Info", "PURef:" + PURef, invoke}));
        if (PURef.empty()) {
            if (Tracing()) Trace(common::QuotedFields({"PostClientPermissions", "Fail(1)->Invalid->PermissionRef"}));
            return false;
        }
        TPermissionGroup* group = FindPermissionGroup(PURef);
        if (group == nullptr) {
            if (Tracing()) Trace(common::QuotedFields({"PostClientPermissions", "Fail(2)->Invalid->PermissionRef"}));
            return false;
        }
        // Both lookups are finished before the first set is posted, so when one of them fails the
        // client gets none of the sets instead of some.
        TCommunityDetail* community = FindCommunity(group->Community_Unique);
        if (community == nullptr) {
            if (Tracing())
                Trace(common::QuotedFields(
                    {"PostClientPermissions", "Fail->Invalid->Community", "CURef:" + group->Community_Unique}));
            return false;
        }
        // The community's three sets go first, then the three of the permission group. The results
        // of the calls are not looked at: a set that could not be built is left out, the others
        // still go, and the method returns true.
        PostCommunityDetail(community, connection);
        PostCommunityElement(community, connection);
        PostCommunityItem(community, connection);
        PostPermissionGroup(group, connection);
        PostPermissionGroupItem(group, connection);
        PostPermissionGroupInstance(group, connection);
        return true;
    } catch (...) {
        // "InvokeID:" has nine characters, so substr(9) leaves the number: "InvokeID:42" gives
        // "42".
        if (Tracing()) Trace(common::QuotedFields({"POST.ClientPermissions", "Exception", "Invoke:" + invoke.substr(9)}));
        return false;
    }
}

bool TICDServer::PostSet(uint16_t type, const char* name, const std::string& label, const std::string& reference,
                         TICDClientConn* connection,
                         const std::function<void(std::vector<std::vector<std::string>>&)>& rows)
{
    // The Post methods below differ in type, texts and the rows callback; the rest is done here. A
    // set goes out under the invoke id of the client's request, so the client can tie it to what
    // it asked for.
    const int32_t invokeId = RequestInvokeOf(connection);
    try {
        if (Tracing())
            Trace(common::QuotedFields({"ClientPermissions->Post", name, "Info", label + reference,
                                        "InvokeID:" + std::to_string(invokeId)}));
        std::vector<std::vector<std::string>> values;
        std::string stream;
        // The inner try separates building from sending. If the callback throws, the layout is
        // unknown or a row does not fit, the method returns before Send, so the client gets a
        // whole set or none.
        try {
            rows(values);
            const common::TRecordSetLayout* layout = common::RecordSetLayout(type);
            if (layout == nullptr) throw std::runtime_error("no layout");
            common::TRecordSetWriter writer(stream, *layout, static_cast<uint32_t>(invokeId));
            for (const auto& row : values) {
                common::TSetRow setRow(row.begin(), row.end());
                // One row that does not fit gives up the whole set, rather than sending a set from
                // which a row is silently absent.
                if (!writer.AddRow(setRow)) throw std::runtime_error("row does not fit its set");
            }
            writer.Finish(true);
        } catch (...) {
            if (Tracing())
                Trace(common::QuotedFields({std::string("POST.ClientPermissions.") + name, "Exception",
                                            "Invoke:" + std::to_string(invokeId)}));
            return false;
        }
        Send(connection, stream, false);
        return true;
    } catch (...) {
        if (Tracing()) Trace(common::QuotedFields({"POST.ClientPermissions", "Exception"}));
        return false;
    }
}

bool TICDServer::PostCommunityDetail(TCommunityDetail* community, TICDClientConn* connection)
{
    if (community == nullptr) return false;
    return PostSet(common::cfrCommunitySet, "CommunityDetail", "CURef:", community->Community_Unique, connection,
                   [&](auto& rows) {
                       // A row is a plain list without field names, so its order has to follow the
                       // layout of the set. This holds for the row lists of the other Post methods
                       // too.
                       rows.push_back({community->Community_Unique, community->Community_Name,
                                       Flag(community->Full_Access), community->Resource_Group_Unique});
                   });
}

bool TICDServer::PostCommunityElement(TCommunityDetail* community, TICDClientConn* connection)
{
    if (community == nullptr) return false;
    return PostSet(common::cfrCommunityElementSet, "CommunityElement", "CURef:", community->Community_Unique,
                   connection, [&](auto& rows) {
                       // Null entries are passed over. A community without elements still has its
                       // set sent, with no rows in it.
                       for (const auto& entry : community->Elements) {
                           const TCommunityElement* e = entry.Object();
                           if (e == nullptr) continue;
                           rows.push_back({e->Community_Unique, e->Element_Type, Flag(e->Permission_Create),
                                           Flag(e->Permission_Delete)});
                       }
                   });
}

bool TICDServer::PostCommunityItem(TCommunityDetail* community, TICDClientConn* connection)
{
    if (community == nullptr) return false;
    return PostSet(common::cfrCommunityItemSet, "CommunityItem", "CURef:", community->Community_Unique, connection,
                   [&](auto& rows) {
                       for (const auto& entry : community->Items) {
                           const TCommunityItem* i = entry.Object();
                           if (i == nullptr) continue;
                           // The two flags stand between the element type and the instance
                           // reference; their place in the list is all that tells them apart.
                           rows.push_back({i->Community_Item_Unique, i->Community_Unique, i->Element_Type,
                                           Flag(i->Permission_Read), Flag(i->Permission_Write), i->Instance_Unique});
                       }
                   });
}

bool TICDServer::PostPermissionGroup(TPermissionGroup* group, TICDClientConn* connection)
{
    if (group == nullptr) return false;
    return PostSet(common::cfrPermissionGroupSet, "PermissionGroup", "PURef:", group->Permission_Unique, connection,
                   [&](auto& rows) {
                       // A group gives a single row. Its Community_Unique is the key by which
                       // PostClientPermissions found the community, so it ties this set to the
                       // three sent before it.
                       rows.push_back({group->Permission_Unique, group->Permission_Group_Name,
                                       group->Community_Unique, Flag(group->Super_User)});
                   });
}

bool TICDServer::PostPermissionGroupItem(TPermissionGroup* group, TICDClientConn* connection)
{
    if (group == nullptr) return false;
    return PostSet(common::cfrPermissionGroupItemSet, "PermissionGroupItem", "PURef:", group->Permission_Unique,
                   connection, [&](auto& rows) {
                       for (const auto& entry : group->Items) {
                           const TPermissionGroupItem* i = entry.Object();
                           if (i == nullptr) continue;
                           // The four flags go in the order create, delete, read, write. They look
                           // alike as one-character texts, so a swapped pair would not be noticed
                           // when the row is added.
                           rows.push_back({i->Permission_Item_Unique, i->Permission_Unique, i->Feature_Type,
                                           Flag(i->Permission_Create), Flag(i->Permission_Delete),
                                           Flag(i->Permission_Read), Flag(i->Permission_Write)});
                       }
                   });
}

bool TICDServer::PostPermissionGroupInstance(TPermissionGroup* group, TICDClientConn* connection)
{
    if (group == nullptr) return false;
    return PostSet(common::cfrPermissionGroupInstanceSet, "PermissionGroupInstance", "PURef:",
                   group->Permission_Unique, connection, [&](auto& rows) {
                       // Two levels are flattened into one set: an item with three instances gives
                       // three rows, one without instances gives none. The instance carries its
                       // item's reference itself, so the row takes nothing from i.
                       for (const auto& entry : group->Items) {
                           const TPermissionGroupItem* i = entry.Object();
                           if (i == nullptr) continue;
                           for (const auto& instanceEntry : i->Instances) {
                               const TPermissionGroupInstance* n = instanceEntry.Object();
                               if (n == nullptr) continue;
                               rows.push_back({n->Permission_Item_Unique, n->Element});
                           }
                       }
                   });
}

}  // namespace server
