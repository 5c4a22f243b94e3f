/*
 * Feeds byte streams to a TServicePortReassembler in different portions and checks which records
 * come out. TCollector hangs its own lists on the two callbacks, so each test calls Receive and
 * then compares the whole records, the refused lengths and the count of bytes still buffered. The
 * streams are cut at every offset, packed into one block, sent byte by byte, or given false
 * lengths.
 */
#include "common/protocol/ServicePortReassembler.h"
#include "common/protocol/ServicePortRecords.h"

#include <gtest/gtest.h>

using namespace common;

namespace {

// Both callbacks hold this object's address, so it must not be copied or moved once built.
struct TCollector {
    TServicePortReassembler R;
    std::vector<TServicePortBytes> Records;
    std::vector<int32_t> Dropped;
    TCollector()
    {
        R.OnRecord = [this](const uint8_t* p, size_t n) { Records.emplace_back(p, p + n); };
        R.OnDropped = [this](int32_t length, size_t) { Dropped.push_back(length); };
    }
};

TServicePortBytes Stream(std::initializer_list<TServicePortBytes> records)
{
    TServicePortBytes out;
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

}  // namespace

TEST(TServicePortReassembler, RequestCutAtEveryOffsetArrivesWhole)
{
    const auto request = EncodeRegistryRequest(rskWrite, 9, "\\Software\\Quarn Solutions\\Brenvo", "V",
                                               {rvkText, "value", 0, false});
    // Both ends are included, so a block of zero bytes is also received, once first and once last.
    for (size_t cut = 0; cut <= request.size(); ++cut) {
        TCollector c;
        c.R.Receive(request.data(), cut);
        c.R.Receive(request.data() + cut, request.size() - cut);
        ASSERT_EQ(c.Records.size(), 1u) << cut;
        EXPECT_EQ(c.Records[0], request);
        EXPECT_EQ(c.R.Buffered(), 0u);
    }
}

TEST(TServicePortReassembler, SeveralRecordsPerBlockAndByteByByte)
{
    const auto stream = Stream({EncodeHeaderOnly(etStartServer, 0, 1), EncodeHeaderOnly(etVersionInfo, 0, 2),
                                EncodeRegistryRequest(rskRead, 3, "\\K", "N", {}), EncodeHeaderOnly(etStopServer, 0, 4)});
    TCollector whole;
    whole.R.Receive(stream.data(), stream.size());
    ASSERT_EQ(whole.Records.size(), 4u);
    TCollector bytes;
    for (uint8_t b : stream) bytes.R.Receive(&b, 1);
    EXPECT_EQ(bytes.Records, whole.Records);
    for (size_t i = 0; i < 4; ++i) {
        TServicePortHeader h;
        ASSERT_TRUE(DecodeServicePortHeader(whole.Records[i].data(), whole.Records[i].size(), h));
        EXPECT_EQ(h.InvokeId, i + 1);
    }
}

TEST(TServicePortReassembler, BadLengthsDropTheBufferAndTheBlock)
{
    struct Case {
        int32_t Length;
        bool Split;  // the bad header arrives after a partial record
    };
    // A header is 12 bytes and the limit 65536, so 11 and 65537 lie just outside the range.
    const Case cases[] = {{0, false}, {11, false}, {-1, false}, {65537, false}, {5, true}, {1 << 30, true}};
    for (const auto& c : cases) {
        TCollector col;
        const auto good = EncodeHeaderOnly(etVersionInfo, 0, 1);
        TServicePortBytes bad = good;
        // Overwrites the little-endian length word and leaves the rest of the header valid.
        for (int i = 0; i < 4; ++i) bad[i] = static_cast<uint8_t>(static_cast<uint32_t>(c.Length) >> (8 * i));
        if (c.Split) {
            col.R.Receive(bad.data(), 2);
            const auto rest = Stream({TServicePortBytes(bad.begin() + 2, bad.end()), good});
            col.R.Receive(rest.data(), rest.size());
        } else {
            // The record before the bad length is delivered; the good one behind it is lost with
            // the block, hence one record and not two.
            const auto block = Stream({good, bad, good});
            col.R.Receive(block.data(), block.size());
        }
        ASSERT_EQ(col.Dropped.size(), 1u) << c.Length;
        EXPECT_EQ(col.Dropped[0], c.Length);
        EXPECT_EQ(col.Records.size(), c.Split ? 0u : 1u);
        EXPECT_EQ(col.R.Buffered(), 0u);
        // The next read starts afresh.
        col.R.Receive(good.data(), good.size());
        EXPECT_EQ(col.Records.size(), c.Split ? 1u : 2u);
    }
    // The largest length taken is 64 KiB.
    TCollector big;
    TServicePortBytes max(ServicePortMaxRecord, 0);
    max[0] = 0;
    max[1] = 0;
    // Little-endian 00 00 01 00 is 65536, exactly the limit.
    max[2] = 1;
    big.R.Receive(max.data(), max.size());
    EXPECT_EQ(big.Records.size(), 1u);
    EXPECT_TRUE(big.Dropped.empty());
}
