/*
 * Drives the routing environment through a fixture whose driver records each request as text, so a
 * test can compare that text, the trace lines and the posted events with what it expects. Results
 * are scripted on the driver before the call under test, and that call's effect is then read back
 * from the recorded requests, the handlers' trace or the offline event queue. The tests build a
 * fixture of their own and share no state. Only those that look at driver requests call Initialize
 * first.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// All kinds get the same four arguments, so the expected text shows which of them a kind uses and
// in which order: a deflect names the call and the destination but no device, a made call has no
// call index, and only the direct transfer and the alternate name both calls.
TEST(TICDRouteThread, CallControlIssuesTheRequestOfEachKind)
{
    TRoutingFixture f;
    f.Initialize();
    f.Driver->SetDefaultResult(0);
    TDeviceQueueItem* d = f.Device("2001");
    TICDCallItem* call = f.Call(33);
    TICDCallItem* other = f.Call(34);
    const std::string dest = "4711";
    struct Case { TICDCTEvent kind; const char* expected; };
    for (Case c : {Case{cteTAnswerCall, "AnswerCall(33,2001)"}, Case{cteTClearCall, "ClearCall(33,2001)"},
                   Case{cteTHoldCall, "HoldCall(33,2001)"}, Case{cteTRetrieveCall, "RetrieveCall(33,2001)"},
                   Case{cteTDeflectCall, "DeflectCall(33,4711)"}, Case{cteTMakeCall, "MakeCall(2001,4711)"},
                   Case{cteTDirectTransfer, "DirectTransfer(33,34,2001)"},
                   Case{cteTConsultationTransfer, "ConsultationTransfer(33,2001,4711)"},
                   Case{cteTDialCall, "DialCall(33,2001,4711)"},
                   // the second call goes first to the driver
                   Case{cteTAlternateCall, "AlternateCall(34,33,2001)"},
                   Case{cteTBlindTransfer, "BlindTransfer(33,2001,4711)"},
                   Case{cteTConferenceTransfer, "ConferenceTransfer(33,2001,4711)"}}) {
        EXPECT_EQ(f.Thread().ICallControl(c.kind, call, &dest, d, other), 0);
        EXPECT_EQ(f.Driver->Calls().back(), c.expected);
    }
    // Kinds without a request here: nothing sent, nothing traced, result 0.
    size_t before = f.Driver->Calls().size();
    size_t traced = f.Handlers.Trace().size();
    for (TICDCTEvent kind : {cteUnknown, cteTDefaultRequest, cteTCompleteCall, cteTDialFAC, cteTDialCMC})
        EXPECT_EQ(f.Thread().ICallControl(kind, call, &dest, d, other), 0);
    EXPECT_EQ(f.Driver->Calls().size(), before);
    EXPECT_EQ(f.Handlers.Trace().size(), traced);
    // The twelve requests answered with 0 left no entry in CTRequests, whereas the dial answered
    // with 812 in the next test leaves one.
    EXPECT_EQ(f.Env->CTRequests().Count(), 0u);
}

TEST(TICDEnvironment, AuthorisationCodeIsDialledButNeverTraced)
{
    TRoutingFixture f;
    f.Initialize();
    // The nonzero answer 812 is what makes the dial count as one outstanding request in
    // CTRequests.
    f.Driver->ScriptResults({812});
    TDeviceQueueItem* d = f.Device("2001");
    TICDCallItem* call = f.Call(33);
    f.Env->ICDDialFAC_CMC(d, call, 39, "55501");
    EXPECT_EQ(f.Driver->Calls().back(), "DialFAC(33,2001,****)");
    EXPECT_EQ(f.Env->CTRequests().Count(), 1u);
    // A code of nothing but a tab, and then a real code for a purged call, must both stop before
    // the driver. They leave only failure lines in the trace.
    f.Env->ICDDialFAC_CMC(d, call, 40, "\t");
    call->Purge = true;
    f.Env->ICDDialFAC_CMC(d, call, 40, "66602");
    EXPECT_EQ(f.Driver->Calls().size(), 2u);  // the login and the one code
    const auto traced = [&](const std::string& text) {
        for (const std::string& line : f.Handlers.Trace())
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(traced("\"ICDDialFAC_CMC\",\"TDialFAC(Request)\",\"C:33\""));
    EXPECT_TRUE(traced("\"TDialFAC(33,'2001','****')\""));
    EXPECT_TRUE(traced("\"ICDDialFAC_CMC\",\"TDialFAC(Response)\",\"C:33\""));
    EXPECT_TRUE(traced("\"ICDDialFAC_CMC\",\"TDialCMC(Request Failure)\",\"C:33\""));
    EXPECT_TRUE(traced("\"Purged\",\"C:33\""));
    EXPECT_TRUE(traced("\"Code:****\",\"CodeType:40\""));
    // The search covers the failure lines as well: 66602 was never sent, yet the refusal must mask
    // it just as the request masks 55501.
    for (const std::string& line : f.Handlers.Trace()) {
        EXPECT_EQ(line.find("55501"), std::string::npos) << line;
        EXPECT_EQ(line.find("66602"), std::string::npos) << line;
    }
}

TEST(TICDEnvironment, ReportDeviceCallsRaisesOncePerLiveCall)
{
    TRoutingFixture f;
    TDeviceQueueItem* d = f.Device("2001");
    std::vector<std::pair<TICDCallInformation*, int32_t>> seen;
    f.Env->OnDeviceCallEvent = [&](TDeviceQueueItem*, TICDCallInformation* info, int32_t, int32_t, int32_t state,
                                   common::TDateTime) { seen.emplace_back(info, state); };
    TICDCallItem* inbound = f.Call(1);
    TICDCallItem* outbound = f.Call(2);
    // An event carries OutboundInfo when the reported device is the call's OutboundDevice,
    // otherwise InboundInfo. The two calls cover one side each.
    outbound->OutboundDevice = d;
    TICDCallItem* purged = f.Call(3);
    purged->Purge = true;
    f.Connect(inbound, d, 3);
    TICDConnectionItem* out = f.Connect(outbound, d, 5);
    f.Connect(purged, d, 5);
    f.Env->ReportDeviceCalls(d);
    EXPECT_TRUE(seen.empty());  // nobody logged on at the device
    d->LogonClient = f.Client();
    f.Env->ReportDeviceCalls(d);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, inbound->InboundInfo.get());
    EXPECT_EQ(seen[0].second, 3);
    EXPECT_EQ(seen[1].first, outbound->OutboundInfo.get());
    // Reporting also stores the information it raised on the connection, not only in the event.
    EXPECT_EQ(out->ReportedInformation, outbound->OutboundInfo.get());
}

TEST(TOfflineEventQueueList, StillLinkedEventIsTracedAndLinkedAnew)
{
    TRoutingFixture f;
    auto e = f.Env->NewEvent(teSystemStatus);
    // Stands in for a stale successor. If the queue kept the link, the second Pop would return
    // this stack object instead of null.
    TTimerEventQueueItem dangling(teNone, f.Env->Now());
    e->Next = &dangling;
    f.Env->PostEvent(std::move(e));
    auto trace = f.Handlers.Trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(),
              "|R|\"OfflineEventQueueList.AddEvent.Warning(Missmatch)\",\"Possible.Exception\",\"Evt:teSystemStatus\"");
    auto popped = f.Env->OfflineEvents().Pop();
    EXPECT_EQ(popped->Next, nullptr);
    EXPECT_EQ(f.Env->OfflineEvents().Pop(), nullptr);
}

TEST(TICDEnvironment, QueueVoiceMessagesChangeUnderTheRoutingLock)
{
    TRoutingFixture f;
    TVoiceMessageList list;
    bool lockedElsewhere = true;
    f.Env->UpdateQueueVoiceMessages(list, [&](TVoiceMessageList&) {
        // The probe needs a thread of its own: a try_lock by the holder would succeed on a
        // recursive mutex and is undefined on a plain one. Joining inside the callback keeps the
        // probe within the time the lock should be held.
        std::thread([&] {
            lockedElsewhere = !f.Thread().RoutingLock().try_lock();
            if (!lockedElsewhere) f.Thread().RoutingLock().unlock();
        }).join();
    });
    EXPECT_TRUE(lockedElsewhere);
}

TEST(TICDEnvironment, DeleteQueuedDataMarksTheCallAndPostsItsRequest)
{
    TRoutingFixture f;
    TICDCallItem* call = f.Call(9);
    // The flag is set on the call at once, while the request itself waits in the offline queue and
    // names the call by its index, not by pointer.
    f.Env->DQDCP(nullptr, call);
    EXPECT_TRUE(call->DeleteQueuedDataPending);
    auto e = f.Env->OfflineEvents().Pop();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->EventType, teCallRequest);
    auto* r = e->Value.Get<TCallEventRequest>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->RequestKind, crtDQDC);
    EXPECT_EQ(r->CallIndex, call->CallIndex());
}

}  // namespace
}  // namespace server
