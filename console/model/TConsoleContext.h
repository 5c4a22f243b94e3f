// TConsoleContext: the console-wide objects of the model, owned by the main
// window and handed to the routines that use them (tests make their own):
// the interface texts, the general log, the settings, the pending requests,
// the calls and queues, the call-list locks, the timers, and the seams to the
// main window, the prompts, the console's actions and the server session.
// Members are created by the owner in the order the main window creates
// them; a routine checks for a member it may find missing. Main thread,
// except where a member says otherwise.
#pragma once

#include "console/model/ConsoleServices.h"
#include "console/model/TCallMatchingList.h"
#include "console/model/TCallObject.h"
#include "console/model/TColleague.h"
#include "console/model/TCriticalSections.h"
#include "console/model/TInvokeIDs.h"
#include "console/model/TNotReadyReasonsList.h"
#include "console/model/base/TConsoleLog.h"
#include "console/model/base/TStringConstants.h"

#include "common/platform/IMessageLoop.h"
#include "common/platform/TDateTime.h"

#include <atomic>
#include <memory>

namespace common {
class ITTSAPI;
}

namespace console {

class TAppTimer;
class TQueueLocationSearchList;
class TRuntimeEventsThread;
class TInternalDeviceList;
class TQueuesList;
class TRegistryObject;
class TServiceQueueList;
class TTimeThread;

struct TConsoleContext {
    TConsoleContext();
    ~TConsoleContext();
    TConsoleContext(const TConsoleContext&) = delete;
    TConsoleContext& operator=(const TConsoleContext&) = delete;

    // Seams (not owned).
    IConsoleWindow* Window = nullptr;
    // The window's panels that serve the model, none without a window.
    ICallListView* CallLists() const { return Window ? Window->CallLists() : nullptr; }
    IQueueListView* QueueList() const { return Window ? Window->QueueList() : nullptr; }
    IStatusBarView* StatusBar() const { return Window ? Window->StatusBar() : nullptr; }
    IPromptService* Prompts = nullptr;
    IConsoleActions* Actions = nullptr;
    ISessionInfo* Session = nullptr;
    common::IMessageLoop* MainLoop = nullptr;
    // The CTI driver the console controls its telephone through ("Server
    // Based Call Control" NO; none in server mode); set by the window while
    // the driver wrapper lives.
    common::ITTSAPI* CTDriver = nullptr;
    // The monotonic clock of the timers (the system's unless replaced).
    common::IClock* Clock = nullptr;

    TStringConstants Texts;
    TConsoleLog Log;
    std::unique_ptr<TRegistryObject> G_Operator_Registry;
    TInvokeIDs G_InvokeIDs;
    TCallSequence CallSequence;
    TCallMatchingList CallMatchingList;
    TCriticalSections CriticalSections;
    TNotReadyReasonsList NotReadyReasons;
    std::unique_ptr<TQueueLocationSearchList> QueueLocations;
    std::unique_ptr<TQueuesList> Queues;
    std::unique_ptr<TServiceQueueList> ServiceQueues;
    std::unique_ptr<TTimeThread> TimeThread;
    std::unique_ptr<TAppTimer> G_AppTimer;
    // The runtime events scheduler (deferred jobs of the model).
    std::unique_ptr<TRuntimeEventsThread> RuntimeEvents;
    // The operator's colleagues by agent reference.
    TColleagueList Colleagues;
    // The internal telephones by number.
    std::unique_ptr<TInternalDeviceList> InternalDevices;

    // Set by the dial processing while it runs; read by the timer's deferred
    // blind transfer.
    std::atomic<bool> G_ProcessingDialKey{false};
    std::atomic<bool> G_WaitForBlindXFer{false};

    // Writes a log line when "Logging On" (the log checks it).
    void WriteLog(std::string_view text) { Log.WriteLog(text); }
};

}  // namespace console
