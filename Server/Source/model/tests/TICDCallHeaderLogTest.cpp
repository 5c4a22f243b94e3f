#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDCallListLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace server;
using common::EncodeDateTime;

namespace {

std::string Clause(TICDCallHeaderLog& h)
{
    TICDDBUpdateList copy;
    for (int i = 0; i < h.Columns.Count(); ++i) copy.SetColumn(h.Columns.Items(i)->Column, h.Columns.Items(i)->Value);
    std::string text;
    copy.GetSetClause(text);
    return text;
}

}  // namespace

TEST(TICDCallHeaderLog, NewHeaderHoldsOnlyTheRedirectedIndAssignment)
{
    TICDCallHeaderLog h;
    EXPECT_EQ(Clause(h), "Redirected_Ind = 'D'");
    EXPECT_EQ(h.Trunk, "\t");
    EXPECT_EQ(h.CLI, "\t");
    EXPECT_EQ(h.Agent_Unique_Ref, "\t");
    EXPECT_EQ(h.DDI_Unique_Ref, "");
    EXPECT_EQ(h.Final_Queue_Unique_Ref, "");
    EXPECT_EQ(h.AgentSkillLevel, -1);
    EXPECT_EQ(h.CallIdentifier, "\t");
    EXPECT_EQ(h.UpdateType, dbNone);
    EXPECT_EQ(h.LastEventRecordNo, -1);
    EXPECT_EQ(h.StartKind, 1);
    EXPECT_EQ(h.NextItemNo(), 1);
    EXPECT_EQ(h.NextItemNo(), 2);
}

TEST(TICDCallHeaderLog, TextSettersRecordOnlySuppliedValuesAndKeepOneAssignmentPerColumn)
{
    TICDCallHeaderLog h;
    h.SetTrunk("\t");
    EXPECT_EQ(h.Trunk, "\t");
    EXPECT_EQ(h.Columns.IndexOfColumn("Trunk"), -1);
    h.SetTrunk("");
    EXPECT_EQ(h.Columns.IndexOfColumn("Trunk"), -1);
    h.SetTrunk("T1");
    h.SetTrunk("T2");
    h.SetCLIUniqueRef("\t");  // a TAB counts as supplied for the unique references
    h.SetCLI("O'Neil");       // apostrophes are doubled
    EXPECT_EQ(Clause(h), "Redirected_Ind = 'D', Trunk = 'T2', CLI_Unique_Ref = '\t', CLI = 'O''Neil'");
}

TEST(TICDCallHeaderLog, NumberAndTimeSettersSkipTheirUnsetValues)
{
    TICDCallHeaderLog h;
    h.SetInterfaceID(0);
    h.SetAgentSkillLevel(-1);
    h.SetAgentSkillLevel(0);
    h.SetCallDuration(0);
    h.SetStartDateTime(common::TDateTime());
    EXPECT_EQ(h.Columns.Count(), 1);
    EXPECT_EQ(h.AgentSkillLevel, 0);

    h.SetInterfaceID(7);
    h.Columns.Clear();
    h.SetInterfaceID(7);  // the stored value again: nothing
    EXPECT_EQ(h.Columns.Count(), 0);

    h.SetStartDateTime(EncodeDateTime({2026, 3, 7, 14, 5, 9, 0}));
    h.SetCallDuration(65000);
    h.SetAgentSkillLevel(3);
    h.SetAlertingStartTime(EncodeDateTime({2026, 3, 7, 14, 5, 10, 0}));  // no column
    EXPECT_EQ(Clause(h), "Start_Date_time = '2026-03-07 14:05:09', Call_Duration = 65000, AgentSkillLevel = 3");
}

TEST(TICDCallListLog, OwnsItsHeadersAndWalksInOrder)
{
    TICDCallListLog list;
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.AddLog(nullptr), nullptr);
    TICDCallHeaderLog* a = list.AddLog(std::make_unique<TICDCallHeaderLog>());
    TICDCallHeaderLog* b = list.AddLog(std::make_unique<TICDCallHeaderLog>());
    TICDCallHeaderLog* c = list.AddLog(std::make_unique<TICDCallHeaderLog>());
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(a->Owner, &list);
    EXPECT_EQ(list.First(), a);
    EXPECT_EQ(a->GetNext(), b);
    EXPECT_EQ(b->GetNext(), c);
    EXPECT_EQ(c->GetNext(), nullptr);

    EXPECT_TRUE(list.RemoveLog(b));  // freed: AddressSanitizer reports a leak or a double free
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(a->GetNext(), c);

    TICDCallHeaderLog foreign;
    EXPECT_FALSE(list.RemoveLog(&foreign));
    EXPECT_EQ(list.Count(), 2);
    // The destructor frees a and c.
}

// A freed header's block is kept for the next header: the next one made
// there must start as a new header, nothing of the last call left in it.
TEST(TICDCallHeaderLog, AHeaderMadeInAFreedHeadersBlockStartsAfresh)
{
    auto first = std::make_unique<TICDCallHeaderLog>();
    first->SetCLI("01234 567890");
    first->SetCompletionCode("RCOMP");
    first->SetCallDuration(42);
    first->CallIdentifier = "2026030714050001";
    first->CurrentOfAgents = 3;
    first->NextItemNo();
    const void* block = first.get();
    first.reset();

    auto second = std::make_unique<TICDCallHeaderLog>();
    EXPECT_EQ(static_cast<const void*>(second.get()), block);
    EXPECT_EQ(Clause(*second), "Redirected_Ind = 'D'");
    EXPECT_EQ(second->CLI, "\t");
    EXPECT_EQ(second->Completion_Code, "\t");
    EXPECT_EQ(second->Call_Duration, 0);
    EXPECT_EQ(second->CallIdentifier, "\t");
    EXPECT_EQ(second->CurrentOfAgents, 0);
    EXPECT_EQ(second->NextItemNo(), 1);
}

// Headers are made on the routing thread and freed on others: the kept
// blocks pass between threads (ThreadSanitizer runs this too), and more
// freed at once than are kept go back to the allocator.
TEST(TICDCallHeaderLog, HeadersMadeAndFreedOnManyThreadsStayWhole)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            std::vector<std::unique_ptr<TICDCallHeaderLog>> held;
            for (int i = 0; i < kRounds; ++i) {
                auto h = std::make_unique<TICDCallHeaderLog>();
                if (h->CallIdentifier != "\t" || h->Columns.Count() != 1) ++wrong;
                h->CallIdentifier = std::to_string(t * kRounds + i);
                h->SetCLI(h->CallIdentifier);
                held.push_back(std::move(h));
                // Every so often a whole batch goes at once, more than the
                // kept blocks hold when all threads do it together.
                if (held.size() == 700) held.clear();
            }
            for (const auto& h : held)
                if (h->CLI != h->CallIdentifier) ++wrong;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TICDCallItemLog, StartsEmptyWithItemNoMinusOneAndCutsItsTexts)
{
    TICDCallItemLog item;
    EXPECT_EQ(item.ItemNo, -1);
    EXPECT_EQ(item.AgentRecordNo, 0);
    EXPECT_TRUE(item.CallIdentifier.empty());
    EXPECT_EQ(item.EventTime, common::TDateTime());
    EXPECT_EQ(item.Connection, nullptr);
    item.CallIdentifier = "2026030714050001X";
    item.AgentEvent = "LOGOFF";
    EXPECT_EQ(item.CallIdentifier, "2026030714050001");
    EXPECT_EQ(item.AgentEvent, "LOGOF");
}
