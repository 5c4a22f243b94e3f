/*
 * Builds queues together with the records around them and checks who owns what. A queue list owns
 * its queues, and a queue owns its break headers, skill links, overflows and messages, while
 * filters, skills and the two outer business-hours lists hold or receive plain pointers. AddQueue
 * and AddBreak assemble such records and hand back raw pointers, which stay valid until the owning
 * list or queue frees the record. The remaining tests are tables of lookups and conversions in
 * which near misses have to yield null, zero or an empty text.
 */
#include "Server/Source/model/TICDQueueDetails.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDSkillDetails.h"

namespace server {
namespace {

// Both fields are filled in before the queue enters the list, because the list indexes it by
// location as well as by reference.
TICDQueueDetails* AddQueue(TICDQueueList& list, const std::string& ref, const std::string& location)
{
    auto q = std::make_unique<TICDQueueDetails>();
    q->Queue_Unique_Ref = ref;
    q->Queue_Location = location;
    // The pointer has to be taken before the move, since q is null afterwards.
    TICDQueueDetails* raw = q.get();
    list.AddQueue(std::move(q));
    return raw;
}

// Gives the queue one header with two items and enters the same objects in the outer lists by
// plain pointer. The item keys are the header reference plus a digit, so BHU000001 yields
// BHU0000010 and BHU0000011. The outer lists must be emptied before the queue is freed, or they
// would hold dangling pointers.
TICDBHBreak* AddBreak(TICDQueueDetails* queue, TBinarySearchList<TICDBHBreak>& allHeaders,
                      common::TCustomSearchList<TICDBHBreakItem>& allItems, const std::string& ref, int day)
{
    auto header = std::make_unique<TICDBHBreak>(queue);
    header->BH_Unique_Ref = ref;
    header->Day_Type = day;
    for (int i = 0; i < 2; ++i) {
        auto item = std::make_unique<TICDBHBreakItem>(header.get(), nullptr);
        const std::string key = ref + std::to_string(i);
        item->BHI_Unique_Ref = key;
        // The referring list is served first, because item.get() would return null once the next
        // statement has moved the item into its header.
        allItems.AddObject(key, item.get());
        header->Items.AddObject(key, std::move(item));
    }
    TICDBHBreak* raw = header.get();
    allHeaders.AddObject(ref, raw);
    queue->BreakHours.AddObject(ref, std::move(header));
    return raw;
}

// A location of two blanks does not count as a location, so two queues leave one entry in
// LocationIndex. Clearing the queues has to empty that index too, otherwise the last lookup would
// return a freed queue.
TEST(TICDQueueList, FindsByReferenceAndByLocation)
{
    TICDQueueList list;
    TICDQueueDetails* q1 = AddQueue(list, "QUE000001", "3000");
    TICDQueueDetails* q2 = AddQueue(list, "QUE000002", "  ");
    EXPECT_EQ(list.FindQueue("QUE000002"), q2);
    EXPECT_EQ(list.FindQueueByLocation("3000"), q1);
    EXPECT_EQ(list.LocationIndex.Count(), 1);
    list.ClearQueues();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FindQueueByLocation("3000"), nullptr);
}

// The configuration's business-hours lists refer to the headers and items a
// queue owns: freeing the queue frees each exactly once (AddressSanitizer
// reports a double free or a leak), and leaves its filters alive.
TEST(TICDQueueDetails, FreeingAQueueFreesItsPartsButNotItsFilters)
{
    // Skills and filters are declared outside the inner block so that they outlive the queue list
    // and can be inspected after the queue is gone.
    TICDSkillList skills;
    auto skill = std::make_unique<TICDSkillDetails>();
    TICDSkillDetails* s = skill.get();
    skills.AddSkill(std::move(skill));
    TICDFilterList filters;
    auto filter = std::make_unique<TICDQueueFilter>();
    filter->Filter_Unique_Ref = "FIL000001";
    TICDQueueFilter* f = filter.get();
    filters.AddFilter(std::move(filter));

    TBinarySearchList<TICDBHBreak> allHeaders;
    common::TCustomSearchList<TICDBHBreakItem> allItems;
    {
        TICDQueueList queues;
        TICDQueueDetails* q = AddQueue(queues, "QUE000001", "");
        AddBreak(q, allHeaders, allItems, "BHU000001", 1);
        // Day 0 has a header of its own and must be told apart from day 1. Day 6 has none, and the
        // lookup answers null.
        TICDBHBreak* sunday = AddBreak(q, allHeaders, allItems, "BHU000002", 0);
        EXPECT_EQ(FindBusinessHoursByDay(q->BreakHours, 0), sunday);
        EXPECT_EQ(FindBusinessHoursByDay(q->BreakHours, 6), nullptr);
        auto link = std::make_unique<TICDQueueSkill>();
        link->Queue = q;
        link->Skill = s;
        // The skill gets a plain pointer to the link while the queue takes ownership in the next
        // statement. Destroying the link therefore has to remove it from the skill, which the
        // check after the block confirms.
        s->QueueSkills.push_back(link.get());
        q->Skills.push_back(std::move(link));
        q->Overflows.push_back(std::make_unique<TICDQueueOverflow>());
        q->Filters.push_back(f);
        auto message = std::make_unique<TICDQueueMessageDetails>();
        q->Messages.AddPointer(std::move(message));
        // The configuration frees its referring business-hours lists first.
        allHeaders.Clear();
        // Clearing drops the pointers without freeing anything, as the queue still owns the
        // headers and items. They are freed once, when the queue list goes out of scope at the
        // closing brace.
        allItems.Clear();
    }
    EXPECT_TRUE(s->QueueSkills.empty());
    EXPECT_EQ(filters.Items(0), f);
    EXPECT_EQ(f->Filter_Unique_Ref, "FIL000001");
}

// One message is stored, and each failing row changes exactly one of its four values, so a
// comparison that skipped a value would show up. The row with mstnd shows that the type is
// compared with regard to case, and 31 against 30 that the interval must be equal.
TEST(TICDQueueMessagesList, FindsTheMessageWhoseFourValuesAllMatch)
{
    TICDQueueMessagesList messages(true);
    auto m = std::make_unique<TICDQueueMessageDetails>();
    m->Queue_Unique_Ref = "QUE000001";
    m->Message_Unique_Ref = "MSG000001";
    m->Message_Type = "MSTND";
    m->Play_Interval = 30;
    TICDQueueMessageDetails* raw = m.get();
    messages.AddPointer(std::move(m));

    struct {
        const char *Queue, *Message, *Type;
        int Interval;
        bool Found;
    } cases[] = {
        {"QUE000001", "MSG000001", "MSTND", 30, true},  {"QUE000001", "MSG000001", "MSTND", 31, false},
        {"QUE000001", "MSG000001", "mstnd", 30, false}, {"QUE000002", "MSG000001", "MSTND", 30, false},
        {"QUE000001", "MSG000002", "MSTND", 30, false},
    };
    for (const auto& c : cases) {
        // The streamed values identify the failing row, since the expectation itself looks the
        // same for each one.
        EXPECT_EQ(messages.FindMessage(c.Queue, c.Message, c.Type, c.Interval), c.Found ? raw : nullptr)
            << c.Queue << ' ' << c.Message << ' ' << c.Type << ' ' << c.Interval;
    }
}

// Codes map to 1 through 4 and back. Text that is no exact code, including lower case and the
// empty text, gives 0, and numbers just outside the range, 0 and 5, give an empty code.
TEST(TICDQueueMessageDetails, MessageTypeCodesConvertBothWays)
{
    struct {
        const char* Code;
        int Value;
    } cases[] = {{"MSTND", 1}, {"MPOSQ", 2}, {"MESTA", 3}, {"SCRPT", 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(CodeToQueueMessageType(c.Code), c.Value);
        EXPECT_EQ(QueueMessageTypeToCode(c.Value), c.Code);
    }
    EXPECT_EQ(CodeToQueueMessageType("mstnd"), 0);
    EXPECT_EQ(CodeToQueueMessageType(""), 0);
    EXPECT_EQ(QueueMessageTypeToCode(0), "");
    EXPECT_EQ(QueueMessageTypeToCode(5), "");
}

TEST(TICDBHBreakItem, DescribesItsReasonFromTheReasonList)
{
    TICDReasonCodeList reasons;
    auto code = std::make_unique<TICDReasonCodeDetails>();
    code->Reason_Unique_ref = "RSN000001";
    code->Reason_Type = "OOT";
    code->Reason_Description = "Lunch";
    reasons.AddReasonCode(std::move(code));
    // The header is built without a queue, as the description depends on the item's reference and
    // the reason list alone.
    TICDBHBreak header(nullptr);
    TICDBHBreakItem item(&header, &reasons);

    struct {
        const char* Ref;
        const char* Expected;
    } cases[] = {{"RSN000001", "Lunch"}, {"RSN000002", ""}, {"", ""}, {"\t", ""}, {"   ", ""}};
    // The same item is reused with a new reference each time, so the description must be looked up
    // on each call and not remembered. An unknown, empty, tab or blank reference gives an empty
    // text.
    for (const auto& c : cases) {
        item.Reason_Unique_Ref = c.Ref;
        EXPECT_EQ(item.ReasonDescription(), c.Expected) << '"' << c.Ref << '"';
    }
}

}  // namespace
}  // namespace server
