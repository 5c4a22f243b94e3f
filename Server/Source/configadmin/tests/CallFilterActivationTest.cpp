// The filing of one filter item in the router's filter groups, as the start-up
// and the filter item requests share it: the result of each way in and out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Server/Source/configadmin/CallFilterActivation.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TDataFilterGroups.h"
#include "Server/Source/routing/TFilterGroupList.h"
#include "Server/Source/routing/TFilterItem.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

class TCallFilterActivationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A live call queue and location queue by telephone, a live call
        // queue by e-mail, a record without a router queue, an agent queue.
        Live("QUE000001", "TEL", qtRouter);
        Live("QUE000002", "TEL", qtICD);
        Live("QUE000003", "EMAIL", qtRouter);
        auto idle = std::make_unique<TICDQueueDetails>();
        idle->Queue_Unique_Ref = "QUE000004";
        idle->Queue_Process_Type = "TEL";
        F.Details.QueueList->AddQueue(std::move(idle));
        F.Env->QueueList().GetQueue("AGT000001", qtAgent);
    }
    void Live(const char* ref, const char* medium, TQueueType type)
    {
        auto record = std::make_unique<TICDQueueDetails>();
        record->Queue_Unique_Ref = ref;
        record->Queue_Process_Type = medium;
        record->RoutingQueue = F.Env->QueueList().GetQueue(ref, type);
        F.Details.QueueList->AddQueue(std::move(record));
    }
    TICDQueueFilterItem& Item(const std::string& type, const std::string& owner, const std::string& data)
    {
        auto filter = std::make_unique<TICDQueueFilter>();
        filter->Filter_Type = type;
        filter->Queue_Unique_Ref = owner;
        auto item = std::make_unique<TICDQueueFilterItem>();
        item->Filter = filter.get();
        item->Filter_Data = data;
        filter->Items.push_back(item.get());
        filters_.push_back(std::move(filter));
        items_.push_back(std::move(item));
        return *items_.back();
    }
    uint8_t Activate(TICDQueueFilterItem& item) { return ActivateCallFilterItem(*F.Env, F.Details, item); }

    testing::TRoutingFixture F;

private:
    std::vector<std::unique_ptr<TICDQueueFilter>> filters_;
    std::vector<std::unique_ptr<TICDQueueFilterItem>> items_;
};

TEST_F(TCallFilterActivationTest, ResultOfEachWayIn)
{
    struct TCase {
        const char* Type;
        const char* Owner;
        uint8_t Result;
    };
    const TCase cases[] = {
        {"CLIE", "QUE000001", cfaActivated},
        {"XYZ", "QUE000001", cfaUnknownType},
        {"CLIE", "QUE000009", cfaNoOwnerQueue},        // no such queue
        {"CLIE", "QUE000004", cfaNoOwnerQueue},        // not live
        {"CLIE", "QUE000002", cfaNoOwnerQueue},        // not a call queue
        {"QUEM", "QUE000001", cfaNoOwnerQueue},        // a call queue has no location
        {"QUEM", "QUE000002", cfaActivated},
        {"CLIE", "QUE000003", cfaWrongProcessType},    // e-mail queue
        {"RTAG", "QUE000001", cfaWrongProcessType},    // data kind on a telephone queue
        {"AGTM", "AGT000001", cfaActivated},
        {"AGTL", "AGT000002", cfaNoOwnerQueue},        // no personal queue
        {"AGTL", "QUE000001", cfaNoOwnerQueue},        // not an agent queue
        {"INT", "QUE000001", cfaActivated},
        {"INT", "QUE000001", cfaRefusedSingle},        // its slot is taken
        {"NODM", "QUE000003", cfaActivated},
        {"NODM", "QUE000003", cfaRefusedSingle},
    };
    for (const TCase& c : cases) {
        TICDQueueFilterItem& item = Item(c.Type, c.Owner, "01-23");
        EXPECT_EQ(Activate(item), c.Result) << c.Type << " " << c.Owner;
        EXPECT_EQ(item.RoutingItem != nullptr, c.Result == cfaActivated) << c.Type << " " << c.Owner;
    }
}

// Values are dial digits, the three CLI kinds share one list, the kinds
// without a value enter none; an active item stays as it is, and its way
// out clears both links.
TEST_F(TCallFilterActivationTest, ValuesAndTheWayOut)
{
    TICDQueueFilterItem& vip = Item("VIPM", "QUE000001", "0 12-3");
    TICDQueueFilterItem& external = Item("EXT", "QUE000001", "999");
    ASSERT_EQ(Activate(vip), cfaActivated);
    ASSERT_EQ(Activate(external), cfaActivated);
    TFilterItem* entry = F.Env->FilterGroups().List(cftCLIExact)->Find("0123");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ConfigItem, &vip);
    EXPECT_EQ(vip.RoutingItem, entry);
    EXPECT_EQ(static_cast<TFilterItem*>(external.RoutingItem)->Value, "");
    EXPECT_EQ(Activate(vip), cfaAlreadyActive);
    EXPECT_EQ(vip.RoutingItem, entry);

    EXPECT_EQ(DeactivateCallFilterItem(*F.Env, vip), 0);
    EXPECT_EQ(vip.RoutingItem, nullptr);
    EXPECT_EQ(F.Env->FilterGroups().List(cftCLIExact)->Find("0123"), nullptr);
    EXPECT_EQ(DeactivateCallFilterItem(*F.Env, vip), 1);
    EXPECT_EQ(DeactivateCallFilterItem(*F.Env, external), 0);
    EXPECT_EQ(F.Env->FilterGroups().Single(cftExternal), nullptr);
}

}  // namespace
}  // namespace server
