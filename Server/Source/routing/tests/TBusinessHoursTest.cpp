/*
 * Checks when a queue closes for a break, where its calls go meanwhile and when it opens again.
 * The tests set the clock, ask the queue's out-of-hours object to evaluate its breaks, and compare
 * the moment it returns with the next change they expect. The evaluation also updates the queue's
 * closed flag and destination, which routing then uses for waiting calls. Day breaks repeat by
 * weekday, while date breaks belong to one day and are dropped once over. One test shows that an
 * evaluation cannot change the queue while another thread holds the routing lock, and the last
 * covers the text of a break's reason code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/routing/TOutOfHoursObject.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// The fixture's day, 2 March 2026, is a Monday.
common::TDateTime At(int hour, int minute, int second = 0) { return TRoutingFixture::At(hour, minute, second); }
// Break times are fractions of a day, so Hours(12) is 0.5 and Hours(12.75) is 0.53125.
constexpr double Hours(double h) { return h / 24.0; }

struct TBreakFixture : TRoutingFixture {
    TBreakFixture()
    {
        OpenAccess();
        Details.CfgDetails->ACDRedirectionMode = crmDeflect;
        Initialize();
        Clock.Set(At(11, 59));
        Sales = Queue("Sales");
        Night = Queue("Night");
        Other = Queue("Other");
        Agent(Sales, "2001", 1, At(9, 0));
        auto item = std::make_unique<TBHBreakDayItem>();
        item->DayCode = 1;  // Monday
        item->StartTime = Hours(12);
        item->EndTime = Hours(13);
        item->Destination.Kind = rdtQueue;
        item->Destination.Queue = Night;
        Hours_().AddDayBreak(std::move(item));
    }
    // The trailing underscore keeps the name apart from the free function Hours, which a member of
    // that name would hide inside this struct.
    TOutOfHoursObject& Hours_() { return *Sales->OutOfHoursObject; }
    double Evaluate(common::TDateTime now)
    {
        Clock.Set(now);
        // The result is the moment at which the breaks need to be looked at next: the nearest
        // start or end of a break, or midnight when none is left that day.
        return Hours_().SetBreakPeriod().Value;
    }
    // The queue moves of the FIFO: (call id, target, reason).
    std::vector<std::tuple<int32_t, std::string, int64_t>> Moves()
    {
        std::vector<std::tuple<int32_t, std::string, int64_t>> out;
        // Popping empties the queue, and events of other kinds are dropped on the way, so a second
        // call returns only moves posted since the first.
        while (auto e = Env->OfflineEvents().Pop())
            if (e->EventType == teNewCall) out.emplace_back(e->Call->CallID, e->Queue->QueueRef, e->Data.Number);
        return out;
    }
    TICDQueue* Sales = nullptr;
    TICDQueue* Night = nullptr;
    TICDQueue* Other = nullptr;
};

TEST(BusinessHours, MondayLunchBreakClosesAndReopensTheQueue)
{
    TBreakFixture f;
    EXPECT_DOUBLE_EQ(f.Evaluate(At(11, 59)), At(12, 0).Value);
    EXPECT_FALSE(f.Sales->OutOfHours);
    f.Waiting(f.Sales, 1, At(11, 58));
    f.Route();
    EXPECT_EQ(f.Driver->Calls().back(), "DeflectCall(1,2001)");

    // The start belongs to the break and the end does not: at 12:00 sharp the queue is closed
    // until 13:00, and at 13:00 sharp it is open, with midnight as the next evaluation.
    EXPECT_DOUBLE_EQ(f.Evaluate(At(12, 0)), At(13, 0).Value);
    EXPECT_TRUE(f.Sales->OutOfHours);
    EXPECT_EQ(f.Sales->OutOfHoursDestination.Queue, f.Night);
    f.Waiting(f.Sales, 2, At(12, 0));
    f.Route();
    using TMoves = std::vector<std::tuple<int32_t, std::string, int64_t>>;
    // Call 1 was offered to the agent before the break and must not appear here; only call 2,
    // which came while the queue was closed, is moved.
    EXPECT_EQ(f.Moves(), (TMoves{{2, "Night", rsrOutOfHours}}));

    EXPECT_DOUBLE_EQ(f.Evaluate(At(13, 0)), At(24, 0).Value);
    EXPECT_FALSE(f.Sales->OutOfHours);
    EXPECT_FALSE(f.Sales->OutOfHoursDestination.IsConfigured());
}

TEST(BusinessHours, DateBreakOfTheSameDayWinsAndIsPurgedAfterItsEnd)
{
    TBreakFixture f;
    auto date = std::make_unique<TBHBreakDateItem>();
    // BreakDate is midnight of the day, and the start and end are added to it as fractions, which
    // puts this break at 12:30 to 12:45, inside the day break of 12:00 to 13:00.
    date->BreakDate = At(0, 0).Value;
    date->StartTime = Hours(12.5);
    date->EndTime = Hours(12.75);
    date->Destination.Kind = rdtQueue;
    date->Destination.Queue = f.Other;
    f.Hours_().AddDateBreak(std::move(date));
    EXPECT_DOUBLE_EQ(f.Evaluate(At(12, 10)), At(12, 30).Value);  // the date break starts first
    EXPECT_EQ(f.Sales->OutOfHoursDestination.Queue, f.Night);
    EXPECT_DOUBLE_EQ(f.Evaluate(At(12, 30)), At(12, 45).Value);
    EXPECT_EQ(f.Sales->OutOfHoursDestination.Queue, f.Other);
    EXPECT_DOUBLE_EQ(f.Evaluate(At(12, 50)), At(13, 0).Value);  // back to the day break
    EXPECT_EQ(f.Sales->OutOfHoursDestination.Queue, f.Night);
    // The evaluation at 12:50 came after the end at 12:45 and removed the date break, while the
    // day break stays for the coming weeks.
    EXPECT_EQ(f.Hours_().DateBreakCount(), 0u);
}

TEST(BusinessHours, WholeDayDateBreakAndAVoiceMailDestinationKeepsItsNumber)
{
    TBreakFixture f;
    auto date = std::make_unique<TBHBreakDateItem>();
    // No start or end time is set, which makes the break cover the whole day: at 8:00 the next
    // change is midnight. It also covers the Monday lunch break, whose queue destination must not
    // replace the voice mail one.
    date->BreakDate = At(0, 0).Value;
    date->Destination.Kind = rdtVoiceMail;
    date->Destination.SetDestination("5000");
    f.Hours_().AddDateBreak(std::move(date));
    EXPECT_DOUBLE_EQ(f.Evaluate(At(8, 0)), At(24, 0).Value);
    EXPECT_TRUE(f.Sales->OutOfHours);
    EXPECT_EQ(f.Sales->OutOfHoursDestination.Kind, rdtVoiceMail);
    EXPECT_EQ(f.Sales->OutOfHoursDestination.DestinationText(), "5000");
    EXPECT_EQ(f.Hours_().DateBreakCount(), 1u);
    // Hour 24 runs over into the next day, so this is one minute past midnight on Tuesday.
    f.Evaluate(At(24, 1));  // the next day: purged, and out of the break
    EXPECT_EQ(f.Hours_().DateBreakCount(), 0u);
    EXPECT_FALSE(f.Sales->OutOfHours);
}

TEST(BusinessHours, QueueWithoutBreaksIsLeftAloneAndEvaluatedAtMidnight)
{
    TBreakFixture f;
    TOutOfHoursObject& hours = *f.Other->OutOfHoursObject;
    f.Clock.Set(At(15, 0));
    EXPECT_DOUBLE_EQ(hours.SetBreakPeriod().Value, At(24, 0).Value);
    EXPECT_FALSE(f.Other->OutOfHours);
}

TEST(BusinessHours, EvaluationWaitsForTheRoutingLock)
{
    TBreakFixture f;
    f.Clock.Set(At(12, 5));
    // Declared outside the block so that it can be joined after the lock is released. A join
    // inside would never return, as the evaluation waits for the lock this thread holds.
    std::thread evaluation;
    {
        std::unique_lock routing(f.Thread().RoutingLock());
        evaluation = std::thread([&] { f.Hours_().SetBreakPeriod(); });
        // Gives the new thread time to reach the lock, so that a change made without waiting would
        // be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(f.Sales->OutOfHours);  // the routing thread's view cannot change under it
    }
    evaluation.join();
    // The join has finished the evaluation, so the flag can be read here without the lock; 12:05
    // is inside the lunch break.
    EXPECT_TRUE(f.Sales->OutOfHours);
}

}  // namespace
}  // namespace server

namespace server {
namespace {

TEST(BusinessHours, ReasonTextOfABreakByItsReference)
{
    TICDReasonCodeList reasons;
    auto lunch = std::make_unique<TICDReasonCodeDetails>();
    lunch->Reason_Unique_ref = "R1";
    lunch->Reason_Description = "Lunch";
    reasons.AddReasonCode(std::move(lunch));
    struct Case {
        const char* Reference;
        bool WithList;
        const char* Expected;
    };
    // Blanks around a reference do not count: " R1 " finds the same entry as "R1".
    for (Case c : {Case{"R1", true, "Lunch"}, Case{" R1 ", true, "Lunch"}, Case{"\t", true, ""}, Case{"", true, ""},
                   Case{"   ", true, ""}, Case{"R9", true, ""}, Case{"R1", false, ""}}) {
        TBHBreakDayItem item;
        item.ReasonCode = c.Reference;
        if (c.WithList) item.ReasonCodes = &reasons;
        EXPECT_EQ(item.GetReasonText(), c.Expected) << "[" << c.Reference << "] " << c.WithList;
    }
    TBHBreakDateItem fresh;  // created without a reason: a single TAB
    fresh.ReasonCodes = &reasons;
    EXPECT_EQ(fresh.GetReasonText(), "");
}

}  // namespace
}  // namespace server
