// The download jobs of the overflow entries and the call filters'
// salutations, fed records as the server sends them; and the salutation a
// ringing queue call brings up.
#include "console/events/LogonDownload.h"
#include "console/events/QueueAndPageLoading.h"
#include "console/events/Salutation.h"
#include "console/link/TICDAgent.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TICDQueue.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/LoggingModelFixture.h"

#include "common/protocol/ConfigDataRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace console {
namespace {

// A fixed data record (overflow, filter item) as it comes off the wire.
std::unique_ptr<TDownloadRecord> DataRecord(uint16_t type, const std::map<std::string, common::TDataValue>& values)
{
    // The layout for the type drives everything below and is used without a null check, so the
    // type must be one that has a fixed layout. The keys of the map must match the layout's field
    // names exactly: a key that matches no field is never looked at, and the field it was meant
    // for quietly keeps its default.
    const common::TDataRecordLayout* layout = common::DataRecordLayout(type);
    common::TDataRecord record;
    record.Header.RecordType = type;
    // Goes through the layout and not through the map, so the record gets one value per field in
    // layout order, whatever was passed. A field left out gets an empty string, 0.0 or an integer
    // 0 according to its kind.
    for (const auto& field : layout->Fields) {
        const auto at = values.find(field.Name);
        if (at != values.end())
            record.Fields.push_back(at->second);
        else if (field.Kind == common::TDataFieldKind::Text || field.Kind == common::TDataFieldKind::Flag)
            record.Fields.emplace_back(std::string());
        else if (field.Kind == common::TDataFieldKind::Float64)
            record.Fields.emplace_back(0.0);
        else
            record.Fields.emplace_back(int64_t{0});
    }
    // Encodes the record and reads it back, so the job under test sees what the decoder yields and
    // not the hand-built values.
    std::string bytes;
    EXPECT_TRUE(common::AppendDataRecord(bytes, record));
    TConfigDataRow row;
    row.Layout = layout;
    EXPECT_TRUE(common::ReadDataRecord(bytes, row.Record));
    return std::make_unique<TDownloadCopy<TConfigDataRow>>(std::move(row));
}

std::unique_ptr<TDownloadRecord> Overflow(const std::string& queue, const std::string& key, int type, int redirection,
                                          const std::string& destination)
{
    // The integers are widened to int64_t, the same type the defaults above use for integer
    // fields.
    return DataRecord(common::cdrQueueOverflow, {{"Queue_Unique_Ref", queue},
                                                 {"Queue_Code_Idx", key},
                                                 {"Overflow_Type", int64_t{type}},
                                                 {"Overflow_Destination_Type", int64_t{redirection}},
                                                 {"Overflow_Destination", destination}});
}

class QueueAndPageLoadingTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        loader = std::make_unique<TQueueAndPageLoader>(ctx_, *fixture.dir);
        // Q1 is the one queue entered here; the overflow test relies on QX being unknown.
        auto* queue = new TICDQueue;
        queue->Reference = "Q1";
        queue->Location = "5001";
        ctx_.QueueLocations->AddQueue(queue);
    }
    // Runs a job the way the scheduler does, records taken from the last.
    template <class Process>
    void Run(Process process, std::vector<std::unique_ptr<TDownloadRecord>> records)
    {
        // Wraps the records in a download list as the event's object, in the order given, and
        // expects the job to return false. The get() is needed because unique_ptr has no ->*
        // operator for calling through a member pointer.
        TRuntimeEventItem item;
        auto list = std::make_unique<TDownloadList>();
        for (auto& r : records) list->Records.push_back(std::move(r));
        item.EventObject = std::move(list);
        EXPECT_FALSE((loader.get()->*process)(item));
    }
    template <class... R>
    static std::vector<std::unique_ptr<TDownloadRecord>> Records(R... r)
    {
        // The records are move-only, so an initializer list, which copies, cannot build the
        // vector. The fold pushes them from left to right, which keeps the argument order the
        // overflow test depends on.
        std::vector<std::unique_ptr<TDownloadRecord>> out;
        (out.push_back(std::move(r)), ...);
        return out;
    }

    // Declared before the loader and so destroyed after it: the loader is handed this directory
    // when it is built.
    testing::TDirectoryFixture fixture;
    std::unique_ptr<TQueueAndPageLoader> loader;
};

TEST_F(QueueAndPageLoadingTest, OverflowEntriesGoToTheirQueueOncePerCode)
{
    // Four records leave two entries: the one for QX finds no queue, and the two EMG records of Q1
    // share one entry beside NA.
    Run(&TQueueAndPageLoader::ProcessQueueOverflows,
        Records(Overflow("Q1", "EMG", 4, 2, "old"), Overflow("Q1", "NA", 1, 2, "7000"),
                Overflow("QX", "EMG", 4, 2, "8000"), Overflow("Q1", "EMG", 4, 3, " 9000 ")));
    const TICDQueue* queue = ctx_.QueueLocations->FindQueue("Q1");
    ASSERT_EQ(queue->Overflows.size(), 2u);
    const int at = queue->IndexOfOverflowType(EmergencyOverflow);
    ASSERT_GE(at, 0);
    // Taken from the last record to the first: the first record, handled
    // last, replaced the entry of its code.
    EXPECT_EQ(queue->Overflows[size_t(at)].Key, "EMG");
    EXPECT_EQ(queue->Overflows[size_t(at)].Destination, "old");
    // A type without an entry gives -1, which is why the index above is checked before it is cast
    // to size_t.
    EXPECT_EQ(queue->IndexOfOverflowType(7), -1);
    // An overflow record for an unknown queue does not create that queue.
    EXPECT_EQ(ctx_.QueueLocations->FindQueue("QX"), nullptr);
}

TEST_F(QueueAndPageLoadingTest, QueueRecordsRenameServedQueuesAndRepaintTheListOnce)
{
    auto queueRecord = [](const std::string& ref, const std::string& name) {
        return DataRecord(common::cdrQueueDetails, {{"Queue_Unique_Ref", ref}, {"Queue_Name", name}});
    };
    // Counts over the whole call log of the fake window, so the figure covers everything since the
    // log was last cleared.
    auto redraws = [this] { return std::count(window_.calls.begin(), window_.calls.end(), "RedrawQueueLine"); };
    ctx_.Queues->AddQueue("Q1", "Reception", "Logged In", 6);
    ctx_.Queues->AddQueue("Q2", "Sales", "Logged In", 6);
    // Looks the queue up afresh on each call, so it shows the name the latest run left.
    const auto name = [this](const char* ref) { return ctx_.Queues->GetObject(ctx_.Queues->IndexOfQueue(ref))->Name; };

    // Only case differs, a queue the operator does not serve, an empty name:
    // nothing changes and the list is not repainted.
    window_.calls.clear();
    Run(&TQueueAndPageLoader::ProcessQueueDetails,
        Records(queueRecord("Q1", "RECEPTION"), queueRecord("QX", "Elsewhere"), queueRecord("Q2", "")));
    EXPECT_EQ(name("Q1"), "Reception");
    EXPECT_EQ(name("Q2"), "Sales");
    EXPECT_EQ(redraws(), 0);

    // Two renames: one repaint after the run.
    Run(&TQueueAndPageLoader::ProcessQueueDetails,
        Records(queueRecord("Q1", "Front Desk "), queueRecord("Q2", "Sales Team")));
    // The record carried "Front Desk " with a trailing blank; the stored name has lost it.
    EXPECT_EQ(name("Q1"), "Front Desk");
    EXPECT_EQ(name("Q2"), "Sales Team");
    EXPECT_EQ(redraws(), 1);

    // With the queues not displayed the name is still kept, unpainted.
    ctx_.G_Operator_Registry->DisplayQueues = false;
    window_.calls.clear();
    Run(&TQueueAndPageLoader::ProcessQueueDetails, Records(queueRecord("Q1", "Lobby")));
    EXPECT_EQ(name("Q1"), "Lobby");
    EXPECT_EQ(redraws(), 0);
}

TEST_F(QueueAndPageLoadingTest, FilterItemsGiveTheirCallFilterTheSalutation)
{
    // The F2 record names no salutation, so DataRecord fills in an empty one; the filter must
    // still be found afterwards, with empty text.
    Run(&TQueueAndPageLoader::ProcessQueueFilterItems,
        Records(DataRecord(common::cdrQueueFilterItem,
                           {{"Filter_Item_Unique_Ref", "F1"}, {"Salutation", "Good morning, Quarn Hotels"}}),
                DataRecord(common::cdrQueueFilterItem, {{"Filter_Item_Unique_Ref", "F2"}})));
    ASSERT_NE(fixture.dir->FindCallFilter("F1"), nullptr);
    EXPECT_EQ(fixture.dir->FindCallFilter("F1")->Salutation, "Good morning, Quarn Hotels");
    ASSERT_NE(fixture.dir->FindCallFilter("F2"), nullptr);
    EXPECT_EQ(fixture.dir->FindCallFilter("F2")->Salutation, "");
}

class SalutationTest : public testing::LoggingModelFixture {
protected:
    void SetUp() override
    {
        // Builds a call that meets every condition for showing the salutation, so that a test can
        // break one condition at a time. F2 holds only blanks, to stand for a filter with nothing
        // to show.
        LoggingModelFixture::SetUp();
        ctx_.G_Operator_Registry->DisplaySalutation = true;
        ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
        auto* service = new TICDQueue;
        service->Reference = "SQ";
        ctx_.ServiceQueues->AddObject("SQ", service);
        fixture.dir->GetOrCreateCallFilter("F1")->Salutation = "Quarn Hotels, how may I help?";
        fixture.dir->GetOrCreateCallFilter("F2")->Salutation = "  ";
        event.CallStatus = 1;
        event.CallType = 1;
        event.CallCategory = 1;
        event.CallDestinationUnique = "Q1";
        event.CallFilterUnique = "F1";
    }
    // The posts the fake window got: message and WParam.
    std::vector<std::pair<uint32_t, intptr_t>> Posts() const
    {
        std::vector<std::pair<uint32_t, intptr_t>> out;
        for (const std::string& call : window_.calls) {
            unsigned message = 0;
            long long w = 0, l = 0;
            // Only an entry with all three numbers converts fully: "Post 1025 8 0" gives the pair
            // 1025 and 8, while other calls stop at the first word. The last number is required
            // but dropped.
            if (std::sscanf(call.c_str(), "Post %u %lld %lld", &message, &w, &l) == 3)
                out.emplace_back(message, static_cast<intptr_t>(w));
        }
        return out;
    }
    testing::TDirectoryFixture fixture;
    TICDAgentProperties event;
};

TEST_F(SalutationTest, OnlyARingingInboundQueueCallWithASalutationPostsIt)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> refused = {
        {"setting off", [this] { ctx_.G_Operator_Registry->DisplaySalutation = false; }},
        {"connected", [this] { event.CallStatus = 2; }},
        {"outbound", [this] { event.CallType = 2; }},
        {"not a queue call", [this] { event.CallCategory = 3; }},
        {"back from the service queue", [this] { event.CallDestinationUnique = "SQ"; }},
        {"unknown filter", [this] { event.CallFilterUnique = "F9"; }},
        {"blank salutation", [this] { event.CallFilterUnique = "F2"; }},
    };
    for (const Case& c : refused) {
        // Each case starts from the accepted call again. Without restoring both the event and the
        // setting, the first case would leave the display off and the later ones would be refused
        // for that reason alone.
        const TICDAgentProperties saved = event;
        const bool setting = ctx_.G_Operator_Registry->DisplaySalutation;
        c.change();
        EXPECT_FALSE(GP_DisplaySalutation(ctx_, event, fixture.dir.get())) << c.name;
        event = saved;
        ctx_.G_Operator_Registry->DisplaySalutation = setting;
    }
    // The false results alone would not show that nothing was posted on the way.
    EXPECT_TRUE(Posts().empty());

    // The unchanged call is accepted, which shows that each refusal above came from its single
    // change.
    ASSERT_TRUE(GP_DisplaySalutation(ctx_, event, fixture.dir.get()));
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].first, WM_SHOWSALUTATIONFORM);
    // The message carries the filter as a plain number, and SalutationFilter turns it back into a
    // filter by way of the directory.
    const TCallFilter* filter = SalutationFilter(*fixture.dir, posts[0].second);
    ASSERT_EQ(filter, fixture.dir->FindCallFilter("F1"));
    EXPECT_EQ(filter->Salutation, "Quarn Hotels, how may I help?");
    EXPECT_NE(LogText().find("\"GP_DisplaySalutation\",\"WM_SHOWSALUTATIONFORM\",\"CallFilter:F1\""),
              std::string::npos);
    // A posted value that is no longer one of the filters is not read.
    EXPECT_EQ(SalutationFilter(*fixture.dir, posts[0].second + 8), nullptr);
    // Zero gives null too, so whoever handles the message must test the result before reading the
    // salutation.
    EXPECT_EQ(SalutationFilter(*fixture.dir, 0), nullptr);
}

}  // namespace
}  // namespace console
