// Static configuration sections of the queues, queue filters, queue
// messages, out-of-hours entries and overflow entries. The queue and filter
// lists have no lock of their own: they are walked under the routing lock;
// a queue's message list is walked under its own lock inside it.
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/ReportText.h"

namespace server {
namespace {

// The walk of every queue with its heading and closing lines; `body` adds
// the queue's own lines.
template <class TBody>
void ForEachQueue(const TICDQueueList& queues, TReportLines& lines, bool withName, TBody body)
{
    // The count is taken once and bounds the whole walk, so the caller must already hold the
    // routing lock. A queue removed between this line and the last Items call would leave the
    // index past the end.
    const int count = queues.Count();
    for (int index = 0; index < count; ++index) {
        const TICDQueueDetails& q = Entry(queues.Items(index));
        // With withName set, the name follows the reference in square brackets and without quotes.
        // A queue named Sales ends its heading with [Sales], and one with an empty name ends with
        // [].
        lines.push_back(" Queue: " + Quoted(q.Queue_Unique_Ref) + (withName ? " [" + q.Queue_Name.str() + "]" : ""));
        lines.push_back(" {");
        // The body runs between the two braces. A body that returns early, as the three callers do
        // after writing "None." for an empty list, still gets the closing brace and the blank line
        // below.
        body(q);
        lines.insert(lines.end(), {" }", " "});
    }
}

// Writes the complete block of one queue, with its own heading and closing lines instead of those
// of ForEachQueue. A change to the frame of a queue block therefore has to be made in both places.
// It takes no lock and relies on ReportQueues holding the routing lock.
void AddQueue(const TICDQueueDetails& q, TReportLines& lines)
{
    // The three helpers differ only in how the value is shown, and share the label layout. The
    // leading std::string matters: adding two plain character pointers would not compile. The
    // value is a view, copied into the line before the call returns.
    const auto quoted = [&lines](const char* label, std::string_view value) {
        lines.push_back(std::string("   ") + label + ": " + Quoted(value));
    };
    const auto number = [&lines](const char* label, int32_t value) {
        lines.push_back(std::string("   ") + label + ": " + std::to_string(value));
    };
    // Puts a number in quotes, so a value of 20 is written as quoted text where the number helper
    // would write a bare 20. The SLA and GOS values below go through it, and anything that reads
    // these lines sees the difference.
    const auto quotedNumber = [&lines](const char* label, int32_t value) {
        lines.push_back(std::string("   ") + label + ": " + Quoted(std::to_string(value)));
    };
    lines.push_back(" Queue: " + Quoted(q.Queue_Unique_Ref));
    lines.push_back(" {");
    quoted("Queue_Name", q.Queue_Name);
    quoted("Queue_Type", q.Queue_Type);
    number("Queue_Priority", q.Queue_Priority);
    quoted("Queue_Location", q.Queue_Location);
    quoted("In_Service", q.In_Service);
    number("Idle_Time", q.Idle_Time);
    quoted("Wrapup_Ind", q.Wrapup_Ind);
    number("Wrapup_Time", q.Wrapup_Time);
    quoted("Auto_Unavailable_Ind", q.Auto_Unavailable_Ind);
    quoted("Distribution_Type", q.Distribution_Type);
    quoted("Priority_Routing", q.Priority_Routing);
    number("Hold_Recall_Timer", q.Hold_Recall_Timer);
    number("Campon_Recall_Timer", q.Campon_Recall_Timer);
    number("Transfer_Recall_Timer", q.Transfer_Recall_Timer);
    number("Answer_Delay", q.Answer_Delay);
    quoted("Voice_Call_Type", q.Voice_Call_Type);
    quoted("Queue_Unique_Link", q.Queue_Unique_Link);
    quoted("Queue_Process_Type", q.Queue_Process_Type);
    quoted("Completion_Ind", q.Completion_Ind);
    number("Completion_Timeout", q.Completion_Timeout);
    number("Completion_Level", q.Completion_Level);
    quoted("Completion_Required_1", q.Completion_Required_1);
    quoted("Completion_Group_1", q.Completion_Group_1);
    quoted("Completion_Required_2", q.Completion_Required_2);
    quoted("Completion_Group_2", q.Completion_Group_2);
    quoted("Completion_Required_3", q.Completion_Required_3);
    quoted("Completion_Group_3", q.Completion_Group_3);
    quotedNumber("SLA_AGR_ANS_Time", q.SLA_AGR_ANS_Time);
    quotedNumber("GOS1_AGR_ANS_Time", q.GOS1_AGR_ANS_Time);
    quotedNumber("GOS2_AGR_ANS_Time", q.GOS2_AGR_ANS_Time);
    quotedNumber("GOS1_AGR_Percent_Calls", q.GOS1_AGR_Percent_Calls);
    quotedNumber("GOS2_AGR_Percent_Calls", q.GOS2_AGR_Percent_Calls);
    // A queue may have no location filter. The line is written in both cases, so the block keeps
    // the same sequence of labels for each queue.
    if (q.QUEMFilter != nullptr) {
        quoted("Location Filter", q.QUEMFilter->Filter_Unique_Ref);
    } else {
        lines.push_back("   Location Filter: None.");
    }
    // The number counts the links, including those whose skill record is not attached. A queue
    // without skills shows [0] and an empty pair of braces, not a "None." line.
    lines.push_back("   Skills [" + std::to_string(q.Skills.size()) + "] :-");
    lines.push_back("   {");
    for (const auto& link : q.Skills) {
        // The reference comes from the attached skill record when there is one, otherwise from the
        // copy kept in the link itself. Both branches are made views so that the conditional has
        // one type. The view borrows text owned by the skill or the link and is used up within
        // this pass of the loop.
        const std::string_view skill = link->Skill ? std::string_view(link->Skill->Skill_Unique_Ref)
                                                   : std::string_view(link->Skill_Unique_Ref);
        lines.push_back("     " + Quoted(skill) + ", " + std::to_string(link->Skill_Level));
    }
    // Closes the skill list first, then the queue, and adds the blank line that separates it from
    // the next one.
    lines.insert(lines.end(), {"   }", " }", " "});
}

// Shows the day alone; a time of day held in the same value is dropped. In these patterns mm
// stands for the month and nn for the minutes, so the two must not be swapped between Date and
// Time.
std::string Date(common::TDateTime value) { return common::FormatDateTime("dd/mm/yyyy", value); }
std::string Time(common::TDateTime value) { return common::FormatDateTime("hh:nn:ss", value); }

// Writes one out-of-hours entry with its items nested inside it. The caller writes the surrounding
// list braces and holds the routing lock, since the entry and its items are read here without any
// further lock.
void AddOutOfHoursHeader(const TICDBHBreak& b, TReportLines& lines)
{
    lines.push_back("     {");
    lines.push_back("       Type: " + Quoted(b.Type));
    lines.push_back("       Day_Type: " + std::to_string(b.Day_Type));
    lines.push_back("       Day_Desc: " + Quoted(b.Day_Desc));
    lines.push_back("       Date_Time: " + Quoted(Date(b.Date_Time)));
    // One reading of the count serves both the heading and the loop, so the number shown matches
    // the items listed. With no items, the heading says [0] and the braces stay empty.
    const int items = b.Items.Count();
    lines.push_back("         Out Of Hours Items [" + std::to_string(items) + "] :-");
    lines.push_back("         {");
    for (int k = 0; k < items; ++k) {
        const TICDBHBreakItem& i = Entry(b.Items.Items(k));
        // Items are numbered from zero: under a heading of [3] they appear as 0, 1 and 2.
        lines.push_back("           Out Of Hour Item " + std::to_string(k) + ":");
        lines.push_back("           {");
        lines.push_back("             Reason: " + Quoted(i.ReasonDescription()));
        lines.push_back("             Break_Date: " + Quoted(Date(i.Break_Date)));
        // From_Time and To_Time are cut down to hours, minutes and seconds. The day they apply to
        // is shown by the Break_Date line alone.
        lines.push_back("             From_Time: " + Quoted(Time(i.From_Time)));
        lines.push_back("             To_Time: " + Quoted(Time(i.To_Time)));
        lines.push_back("             DestinationType: " + Quoted(i.Destination_Type));
        lines.push_back("             Destination: " + Quoted(i.Destination));
        lines.push_back("           }");
    }
    lines.push_back("         }");
    lines.push_back("     }");
}

}  // namespace

// Lists the full settings of each queue. The callback captures nothing and works through the
// server, the static details and the line buffer it is handed.
void TMainServiceObject::ReportQueues(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        // The lock is taken before the count is read and held until the callback returns, so the
        // number in the heading and the queues listed below it describe the same state.
        TRoutingLockHolder routing(server);
        const int count = s.QueueList->Count();
        lines.insert(lines.end(), {" ", "Queue Static Information [" + std::to_string(count) + "] ..................",
                                   " "});
        // An empty queue list makes no pass here, and the [0] in the heading is then the sole sign
        // of it.
        for (int index = 0; index < count; ++index) AddQueue(Entry(s.QueueList->Items(index)), lines);
    });
}

// Lists each filter with its items. Unlike the queue heading, this one carries no count, so an
// empty list is reported by a "None." line.
void TMainServiceObject::ReportFilters(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        TRoutingLockHolder routing(server);
        const TICDFilterList& filters = *s.FilterList;
        const int count = filters.Count();
        lines.insert(lines.end(), {" ", "Filters Static Information ..................", " "});
        if (count == 0) lines.push_back("   None.");
        for (int index = 0; index < count; ++index) {
            const TICDQueueFilter& f = Entry(filters.Items(index));
            lines.push_back("  Filter: " + Quoted(f.Filter_Unique_Ref));
            lines.push_back("  {");
            lines.push_back("    Link_Reference: " + Quoted(f.Queue_Unique_Ref));
            lines.push_back("    Filter_Seq: " + std::to_string(f.Filter_Seq));
            lines.push_back("    Filter_Type: " + Quoted(f.Filter_Type));
            lines.push_back("    Filter_Desc: " + Quoted(f.Filter_Desc));
            lines.push_back("    Filter_Process_Type: " + Quoted(f.Filter_Process_Type));
            // A filter without items leaves out the whole item block, heading and braces included,
            // whereas AddQueue shows an empty skill list as [0].
            if (!f.Items.empty()) {
                lines.push_back("    Items: [" + std::to_string(f.Items.size()) + "]");
                lines.push_back("    {");
                // The items are used directly as pointers, without going through Entry, so the
                // list must not hold a null one.
                for (const TICDQueueFilterItem* i : f.Items) {
                    // The salutation is one byte: the first of the stored text.
                    const unsigned salutation =
                        i->Salutation.empty() ? 0u : static_cast<unsigned char>(i->Salutation.str()[0]);
                    // Each item takes two lines: its identity and routing values here, its
                    // content, priority and salutation on the next.
                    lines.push_back("      Filter Item:" + Quoted(i->Filter_Item_Unique_Ref) +
                                    ", Seq:" + std::to_string(i->Item_Seq) + ", Data:" + Quoted(i->Filter_Data) +
                                    ", Tag:" + Quoted(i->Route_Tag) + ", \"ResGrp:\"" +
                                    i->Resource_Group_Unique.str() + "\"");
                    // The salutation appears as a number: text starting with A gives 65 and empty
                    // text gives 0. The unsigned conversion above keeps high bytes positive, so a
                    // byte of 0xE9 gives 233 and not -23.
                    lines.push_back("      Data_Content:" + Quoted(i->Data_Content) + ", Priority:" +
                                    std::to_string(i->Filter_Priority) + ", Salutation:" + std::to_string(salutation));
                }
                lines.push_back("    }");
            }
            lines.insert(lines.end(), {"  }", " "});
        }
    });
}

// Lists the messages of each queue. ForEachQueue supplies the frame and the callback fills it.
void TMainServiceObject::ReportQueueMessages(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        TRoutingLockHolder routing(server);
        lines.insert(lines.end(), {" ", "Queue Messages Static Information ..................", " "});
        ForEachQueue(*s.QueueList, lines, false, [&lines](const TICDQueueDetails& q) {
            // Taken while the routing lock is held and released at the end of each queue's body,
            // so one message list is locked at a time. Code that needs both locks must take them
            // in this order, or two threads could wait for each other.
            TListLockHolder hold(q.Messages);
            const int count = q.Messages.Count();
            // Returning from here also releases the message lock, as the holder goes out of scope.
            if (count == 0) {
                lines.push_back("   None.");
                return;
            }
            lines.push_back("   Queue Messages [" + std::to_string(count) + "] :-");
            lines.push_back("   {");
            for (int k = 0; k < count; ++k) {
                // The index stays valid because the count was read under the same hold of the list
                // lock.
                const TICDQueueMessageDetails& m = Entry(q.Messages.GetPointerAt(k));
                lines.push_back("     Queue Message Entry " + std::to_string(k) + ":");
                lines.push_back("     {");
                lines.push_back("       Message_Unique_Ref: " + Quoted(m.Message_Unique_Ref));
                lines.push_back("       Message_Type: " + Quoted(m.Message_Type));
                lines.push_back("       Message_Description: " + Quoted(m.Message_Description));
                lines.push_back("       Play_Interval: " + std::to_string(m.Play_Interval));
                lines.push_back("     }");
            }
            lines.push_back("   }");
        });
    });
}

// Lists the out-of-hours entries of each queue. They are read under the routing lock alone; no
// list lock is taken as it is for messages.
void TMainServiceObject::ReportQueueOutOfHours(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        TRoutingLockHolder routing(server);
        lines.insert(lines.end(), {" ", "Queue Out Of Hours Static Information ..................", " "});
        ForEachQueue(*s.QueueList, lines, false, [&lines](const TICDQueueDetails& q) {
            const int count = q.BreakHours.Count();
            if (count == 0) {
                lines.push_back("   None.");
                return;
            }
            lines.push_back("   Out Of Hours [" + std::to_string(count) + "] :-");
            lines.push_back("   {");
            // Each entry brings its own braces, so this loop adds nothing between entries.
            for (int k = 0; k < count; ++k) AddOutOfHoursHeader(Entry(q.BreakHours.Items(k)), lines);
            lines.push_back("   }");
        });
    });
}

// Lists where each queue's calls overflow to. It is the one section that asks ForEachQueue for the
// queue name in the heading.
void TMainServiceObject::ReportQueueOverflow(TServiceEventItem& Event)
{
    StaticSection(Event, [](IMainServiceThread& server, TICDStaticDetails& s, TReportLines& lines) {
        TRoutingLockHolder routing(server);
        lines.insert(lines.end(), {" ", "Queue Overflow Static Information ..................", " "});
        ForEachQueue(*s.QueueList, lines, true, [&lines](const TICDQueueDetails& q) {
            if (q.Overflows.empty()) {
                lines.push_back("   None.");
                return;
            }
            lines.push_back("   Overflow [" + std::to_string(q.Overflows.size()) + "] :-");
            lines.push_back("   {");
            for (size_t k = 0; k < q.Overflows.size(); ++k) {
                // The queue keeps ownership of the overflow entry. The reference taken here is
                // borrowed and must not outlive the routing lock.
                const TICDQueueOverflow& o = Entry(q.Overflows[k].get());
                lines.push_back("     Queue Overflow Entry " + std::to_string(k) + ":");
                lines.push_back("     {");
                lines.push_back("       Queue_Unique_Ref: " + o.Queue_Unique_Ref.str());
                lines.push_back("       Overflow_Type: " + Quoted(o.Overflow_Type));
                lines.push_back("       Queue_Index: " + Quoted(o.Queue_Code_Idx));
                lines.push_back("       Overflow_Destination_Type: " + Quoted(o.Overflow_Destination_Type));
                lines.push_back("       Overflow_Destination: " + Quoted(o.Overflow_Destination));
                lines.push_back("       Overflow_Data: " + std::to_string(o.Overflow_Data));
                lines.push_back("     }");
            }
            lines.push_back("   }");
        });
    });
}

}  // namespace server
