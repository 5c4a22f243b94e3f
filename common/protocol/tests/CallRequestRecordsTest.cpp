// The call records 513, 514, 515 and 523: round trips, and lengths that lie.
#include "common/protocol/CallRequestRecords.h"

#include <gtest/gtest.h>

#include <string>

using namespace common;

namespace {

// Builds a valid record for the tests to extend or damage. Its size is 40 bytes plus the lengths
// of the two texts.
std::string CallMake(const std::string& rt, const std::string& pd)
{
    TMakeCallRequest request;
    request.Header = {513, rscRequest, 3};
    request.URID = "URID-1";
    request.DO = 4;
    request.DT = 5;
    request.RT = rt;
    request.PD = pd;
    std::string out;
    AppendCallMake(out, request);
    return out;
}

// The cast keeps the bit pattern, so -1 is stored as four FF bytes and a test can plant a negative
// length.
void PutInt32(std::string& record, size_t offset, int32_t value) { PutUInt32(record, offset, static_cast<uint32_t>(value)); }

}  // namespace

TEST(CallRequestRecords, CallMakeStepsByItsOwnLength)
{
    std::string record = CallMake("route text", "0123456789012345678901234567890123456789");
    const size_t size = record.size();
    // Asserted, not just expected, because the length check further down is measured against this
    // size.
    ASSERT_EQ(size, 40u + 10 + 40);
    // Bytes after the record must neither be counted in `length` nor end up in PD.
    record += "trailing record";
    TMakeCallRequest request;
    size_t length = 0;
    ASSERT_EQ(DecodeCallMake(record, request, length), TRecordDecode::Ok);
    EXPECT_EQ(length, size);
    EXPECT_EQ(request.URID, "URID-1");
    EXPECT_EQ(request.DO, 4);
    EXPECT_EQ(request.DT, 5);
    EXPECT_EQ(request.RT, "route text");
    EXPECT_EQ(request.PD.size(), 40u);
}

TEST(CallRequestRecords, CallMakeLengthsThatLieAreRefused)
{
    const std::string good = CallMake("rt", "pd");
    // Offset 8 holds the record's total length and 32 the length of RT. The good record is 40 + 2
    // + 2 = 44 bytes, so 39 is one less than the fixed fields need and 1000 runs past the message.
    // With RT's length at -1, the next length is read at 36 from 'r', 't', 2, 0, which is 160882
    // and far too long.
    struct Case {
        const char* Name;
        size_t Offset;
        int32_t Value;
        TRecordDecode Expected;
    } cases[] = {
        {"total zero", 8, 0, TRecordDecode::BadLength},
        {"total below the fields", 8, 39, TRecordDecode::BadLength},
        {"total past the message", 8, 1000, TRecordDecode::BadLength},
        {"total negative", 8, -5, TRecordDecode::BadLength},
        {"RT length past the record", 32, 1000, TRecordDecode::BadLength},
        {"RT length huge", 32, 0x7FFFFFFF, TRecordDecode::BadLength},
        {"RT negative counts as none", 32, -1, TRecordDecode::BadLength},  // then PD's length is read from "rt"
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so exactly one field is wrong at a time.
        std::string record = good;
        PutInt32(record, c.Offset, c.Value);
        TMakeCallRequest request;
        size_t length = 0;
        EXPECT_EQ(DecodeCallMake(record, request, length), c.Expected) << c.Name;
    }
    TMakeCallRequest request;
    size_t length = 0;
    // Eleven bytes end inside the length field at 8 to 11, so there is no length to judge and the
    // result is Short, not BadLength.
    EXPECT_EQ(DecodeCallMake(good.substr(0, 11), request, length), TRecordDecode::Short);
    // Negative lengths count as zero: a record with both texts "absent".
    std::string empty = CallMake("", "");
    // With RT empty, PD's length follows directly at 36, so both planted values are lengths and
    // the record remains 40 bytes.
    PutInt32(empty, 32, -7);
    PutInt32(empty, 36, -9);
    ASSERT_EQ(DecodeCallMake(empty, request, length), TRecordDecode::Ok);
    EXPECT_EQ(length, 40u);
    EXPECT_TRUE(request.RT.empty());
}

TEST(CallRequestRecords, CallDataAddRoundTripsAndChecksItsLength)
{
    TAddCallDataRequest request;
    request.Header = {514, rscRequest, 8};
    request.Phase = DTAP_INFO;
    request.DL = "label";
    request.DD = "data text";
    std::string out;
    AppendCallDataAdd(out, request);
    // 54 fixed bytes plus the nine of "data text".
    ASSERT_EQ(out.size(), 54u + 9);
    TAddCallDataRequest back;
    size_t length = 0;
    ASSERT_EQ(DecodeCallDataAdd(out, back, length), TRecordDecode::Ok);
    EXPECT_EQ(length, out.size());
    EXPECT_EQ(back.Phase, DTAP_INFO);
    EXPECT_EQ(back.DL, "label");
    EXPECT_EQ(back.DD, "data text");
    EXPECT_STREQ(CallDataPhaseName(back.Phase), "DTAP_INFO");
    // One byte less still holds the fixed part but not all of DD, which is BadLength; 53 bytes do
    // not even hold the fixed part, which is Short.
    EXPECT_EQ(DecodeCallDataAdd(out.substr(0, out.size() - 1), back, length), TRecordDecode::BadLength);
    EXPECT_EQ(DecodeCallDataAdd(out.substr(0, 53), back, length), TRecordDecode::Short);
    // DD's length takes the last four of the 54 fixed bytes. A negative one counts as zero, so
    // `length` is 54 although the nine text bytes still follow.
    PutInt32(out, 50, -3);
    ASSERT_EQ(DecodeCallDataAdd(out, back, length), TRecordDecode::Ok);
    EXPECT_EQ(length, 54u);
}

TEST(CallRequestRecords, ExtendedCallMakeReadsItsStringsInsideItsLength)
{
    TMakeCallRequest request;
    request.Header = {515, rscRequest, 21};
    request.Device = "2001";
    request.Queue = "QUE000001";
    request.URID = "U1";
    request.PD = "P";
    request.RT = "R";
    request.DO = 1;
    request.DT = 2;
    request.CallText1 = "first";
    request.CallText2 = "second";
    // 300 characters are more than a single length byte could count, so this text shows that
    // longer data survives the trip.
    request.ExtendedData = std::string(300, 'x');
    std::string out;
    AppendCallMakeEx(out, request);
    TMakeCallRequest back;
    size_t length = 0;
    ASSERT_EQ(DecodeCallMakeEx(out + "next", back, length), TRecordDecode::Ok);
    EXPECT_EQ(length, out.size());
    EXPECT_EQ(back.Device, "2001");
    EXPECT_EQ(back.Queue, "QUE000001");
    EXPECT_EQ(back.CallText2, "second");
    EXPECT_EQ(back.ExtendedData.size(), 300u);
    EXPECT_EQ(back.DT, 2);
    // Claims more than the message holds.
    EXPECT_EQ(DecodeCallMakeEx(out.substr(0, out.size() - 1), back, length), TRecordDecode::BadLength);
    // `length` is set even on this refusal: it reports the full size that the record claims, not
    // the bytes at hand.
    EXPECT_EQ(length, out.size());
    // Its strings run past its own length.
    std::string cut = out;
    // This record keeps its length in 16 bits at offset 8. The message still holds every byte, so
    // only the shortened length can cause the refusal.
    PutUInt16(cut, 8, 10);
    EXPECT_EQ(DecodeCallMakeEx(cut, back, length), TRecordDecode::BadLength);
}

TEST(CallRequestRecords, OutcomeRecordAndItsAnswer)
{
    TWebCallOutcome outcome;
    // The top bit is set so that the id is seen to survive unchanged as an unsigned 32-bit value,
    // in the request and in its answer.
    outcome.Header = {523, rscRequest, 0x80000001u};
    // Forty characters fill the field completely, the case in which the decoder finds no zero to
    // stop at.
    outcome.TransactionId = std::string(40, 'T');
    outcome.Outcome = 2;
    std::string out;
    AppendWebCallOutcome(out, outcome);
    ASSERT_EQ(out.size(), WebCallOutcomeSize);
    EXPECT_EQ(out.substr(8, 40), std::string(40, 'T'));  // no terminator
    TWebCallOutcome back;
    ASSERT_TRUE(DecodeWebCallOutcome(out, back));
    EXPECT_EQ(back.TransactionId, std::string(40, 'T'));
    EXPECT_EQ(back.Outcome, 2);
    outcome.TransactionId = "short";
    // The append functions add to `out`, so it is emptied before each new record; otherwise the
    // decoder would read the earlier one again.
    out.clear();
    AppendWebCallOutcome(out, outcome);
    ASSERT_TRUE(DecodeWebCallOutcome(out, back));
    // A shorter id must come back without the padding of its field.
    EXPECT_EQ(back.TransactionId, "short");

    TWebCallOutcomeAnswer answer;
    answer.Header = {523, rscReply, 0x80000001u};
    answer.Result = 1;
    out.clear();
    AppendWebCallOutcomeAnswer(out, answer);
    ASSERT_EQ(out.size(), WebCallOutcomeAnswerSize);
    TWebCallOutcomeAnswer answerBack;
    ASSERT_TRUE(DecodeWebCallOutcomeAnswer(out, answerBack));
    EXPECT_EQ(answerBack.Result, 1);
    EXPECT_EQ(answerBack.Header.InvokeId, 0x80000001u);
}
