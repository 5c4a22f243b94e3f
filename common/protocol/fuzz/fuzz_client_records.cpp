// Feeds arbitrary bytes to the client record decoders: the catalogue's
// measure, the answer, ping, logon, user message, call and outcome records,
// and the two streamed components. No crash, no read past the input; a
// measured length never exceeds the input; what decodes re-encodes to a
// record that decodes to the same values.
#include "common/protocol/CallRequestRecords.h"
#include "common/protocol/ClientRecordCatalogue.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/TICDServerInformation.h"
#include "common/protocol/TICDUsrTxtMsg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

using namespace common;

namespace {

// Calls abort directly, so a broken rule stops the fuzzer in builds where assert is compiled out
// as well.
void Check(bool condition)
{
    if (!condition) std::abort();
}

// Input whose header does not decode, or whose record type is not in the catalogue, ends here
// without a check; the rule below applies to known types only.
void Measure(std::string_view in)
{
    TRecordHeader header;
    if (!DecodeRecordHeader(in, header)) return;
    const TClientRecordInfo* info = FindClientRecord(header.RecordType);
    if (info == nullptr) return;
    size_t step = 0;
    // The lower bound matters as much as the upper one: a walk that advances by a step of zero
    // would stay on the same record.
    if (MeasureClientRecord(in, *info, step) == TRecordDecode::Ok) Check(step >= RecordHeaderSize && step <= in.size());
}

// Tries the same bytes as each of the three call records in turn; a refusal by one decoder does
// not keep the next from running.
void Calls(std::string_view in)
{
    TMakeCallRequest make;
    size_t length = 0;
    if (DecodeCallMake(in, make, length) == TRecordDecode::Ok) {
        // Must come before the second decode, which overwrites `length` with the length of the
        // re-encoded record.
        Check(length <= in.size());
        std::string again;
        AppendCallMake(again, make);
        TMakeCallRequest back;
        Check(DecodeCallMake(again, back, length) == TRecordDecode::Ok);
        Check(back.RT == make.RT && back.PD == make.PD && back.URID == make.URID);
    }
    if (DecodeCallMakeEx(in, make, length) == TRecordDecode::Ok) {
        Check(length <= in.size());
        std::string again;
        AppendCallMakeEx(again, make);
        TMakeCallRequest back;
        Check(DecodeCallMakeEx(again, back, length) == TRecordDecode::Ok);
        Check(back.Device == make.Device && back.ExtendedData == make.ExtendedData);
    }
    TAddCallDataRequest add;
    if (DecodeCallDataAdd(in, add, length) == TRecordDecode::Ok) {
        Check(length <= in.size());
        std::string again;
        AppendCallDataAdd(again, add);
        TAddCallDataRequest back;
        // The && compares DD only after the second decode has succeeded, so a failed decode and a
        // changed value both abort.
        Check(DecodeCallDataAdd(again, back, length) == TRecordDecode::Ok && back.DD == add.DD);
    }
}

void Others(std::string_view in)
{
    TAnswerRecord answer;
    size_t consumed = 0;
    if (DecodeAnswerRecord(in, answer, consumed)) Check(consumed <= in.size());
    TServerPing ping;
    if (DecodeServerPing(in, ping)) Check(ping.Address.size() < 34);
    TClientLogonRecord logon;
    if (DecodeClientLogon(in, logon)) {
        std::string again;
        AppendClientLogon(again, logon);
        TClientLogonRecord back;
        // Compares decoded values and not bytes, so the input may differ from the re-encoded
        // record in ways that these two fields do not show.
        Check(DecodeClientLogon(again, back) && back.LoginName == logon.LoginName && back.Extension == logon.Extension);
    }
    TUserMessageRequestHead head;
    if (DecodeUserMessageRequestHead(in, head)) Check(head.SenderReference.size() < 10);
    TWebCallOutcome outcome;
    // A transaction id may fill its whole field with no terminator, hence <= here, where the texts
    // checked above must stay below their limits.
    if (DecodeWebCallOutcome(in, outcome)) Check(outcome.TransactionId.size() <= TransactionIdSize);
}

void Components(std::string_view in)
{
    // The span views the fuzzer's bytes without copying them, so it is valid only during this
    // call.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    size_t consumed = 0;
    std::string error;
    TICDUsrTxtMsg message;
    if (ReadComponentImage(message, bytes, consumed, error)) Check(consumed <= in.size());
    // A separate component is used for each read because a failed read may leave part of the
    // values behind. The same image can be read by both classes, since the class name in it is not
    // compared.
    TICDServerInformation information;
    if (ReadComponentImage(information, bytes, consumed, error)) {
        std::vector<uint8_t> again;
        WriteComponentImage(information, again);
        TICDServerInformation back;
        Check(ReadComponentImage(back, again, consumed, error) && back.CTUserName == information.CTUserName);
    }
}

}  // namespace

// Each group gets the complete input and returns early on its own, so one input can exercise
// several decoders.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    Measure(in);
    Calls(in);
    Others(in);
    Components(in);
    return 0;
}
