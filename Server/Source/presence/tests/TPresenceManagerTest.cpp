// The presence manager against the real routing engine and a recording
// presence provider.
#include "Server/Source/presence/tests/PresenceRig.h"

namespace server {
namespace {

using presencetest::TPresenceRig;

// Tries AutoRedirectDestination alone, without a rig. The candidates are taken in the order own
// number, region's voicemail, site's voicemail, and the external prefix is added only to the one
// that wins.
TEST(TPresenceRedirectDestination, ChoosesAndPrefixes)
{
    struct TCase {
        const char* own;
        const char* region;
        const char* site;
        const char* expected;
    };
    // A lone TAB stands for a value that was not supplied and must be skipped like an empty one.
    // If it were taken as a number, the fourth row would yield a TAB instead of the site's 8000.
    const TCase cases[] = {
        {"2500", "7000", "8000", "2500"},     // the status's own number first
        {"2001", "7000", "8000", "7000"},     // ... unless it is the device's own
        {"", "7000", "8000", "7000"},         // the region's voicemail next
        {"", "\t", "8000", "8000"},           // a region without one: the site's
        {"", "", "\t", ""},                   // nothing configured: no destination
        {"", "", "80001", "980001"},          // longer than internal: prefixed
        {"4444", "", "", "4444"},             // four digits stay internal
    };
    for (const TCase& c : cases) {
        TRedirectInputs in;
        // This is what rules out the own number in the second row: 2001 would forward the device
        // to itself, so the region's 7000 is taken.
        in.DeviceNumber = "2001";
        in.DefaultContactNo = c.own;
        in.RegionVoicemail = c.region;
        in.SiteVoicemail = c.site;
        // Only the sixth row shows the prefix: 80001 has five digits and becomes 980001, while the
        // four-digit results stay as they are.
        in.ExternalPrefix = "9";
        EXPECT_EQ(AutoRedirectDestination(in), c.expected) << c.own << "/" << c.region << "/" << c.site;
    }
}

// The redirect reaches the driver through the routing thread: on with the
// status's destination, off when the status goes or its definition does
// not redirect.
TEST(TPresenceAutoRedirect, SwitchesTheDevicesForwardingThroughTheRouter)
{
    TPresenceRig rig;
    TPresenceStatus* away = rig.Definition("PS1", "Y");
    TPresenceStatus* busy = rig.Definition("PS2", "N");
    rig.Region("RG1", "7000");
    TContactStatus* a = rig.Status("CS1", rig.Entry("C1", "2001"), away, "2500");
    // C2's status has no number of its own, so the destination has to come from region RG1, which
    // gives 7000.
    rig.Status("CS2", rig.Entry("C2", "2002", "RG1"), away);
    rig.Status("CS3", rig.Entry("C3", "2003"), busy, "2500");

    // The flag says whether the status is going. With false the status's definition decides
    // between on and off.
    rig.manager->ProcessPresenceAutoRedirect("CS1", false);
    rig.manager->ProcessPresenceAutoRedirect("CS2", false);
    rig.manager->ProcessPresenceAutoRedirect("CS3", false);
    // The second field of SetForward is 0 for on and 1 for off. For C3 the definition does not
    // redirect, so the request is an off, yet the destination 2500 is still worked out and sent
    // with it.
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,0,2500,0)", "SetForward(2002,0,7000,0)",
                                                         "SetForward(2003,1,2500,0)"}));
    EXPECT_TRUE(rig.f.Device("2001")->AutoCallRedirect);
    EXPECT_TRUE(rig.Traced("\"Device:2001\",\"AutoCallRedirect:Y\",\"AutoCallRedirectDest:2500\""));

    // Status and definition are unchanged here; the true flag alone turns the request into an off,
    // which still names 2500.
    rig.manager->ProcessPresenceAutoRedirect("CS1", true);
    // Forwards() gives only what has reached the driver since it was last called, so the three
    // requests above do not appear again.
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,1,2500,0)"}));
    EXPECT_FALSE(rig.f.Device("2001")->AutoCallRedirect);

    // A five-digit number is external.
    a->Default_Contact_No = "12345";
    // 12345 is longer than four digits, so the prefix 9 goes in front and the driver sees 912345.
    rig.manager->ProcessPresenceAutoRedirect("CS1", false);
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,0,912345,0)"}));
}

TEST(TPresenceAutoRedirect, MissingLinksEndTheRoutineWithoutARequest)
{
    TPresenceRig rig;
    TPresenceStatus* away = rig.Definition("PS1", "Y");
    TContactStatus* orphan = rig.Status("CS1", rig.Entry("C1", "2001"), away);
    // The extension is overwritten after the rig has built the entry. The status and its entry
    // therefore stay linked and only the last step, finding the device, fails.
    TContactStatus* noDevice = rig.Status("CS2", rig.Entry("C2", "2002"), away);
    noDevice->DirectoryEntry->Extension = "3999";  // no router device of that number

    // The three calls break the chain one link further each time: no status of that reference, a
    // status without a directory entry, an entry without a device. Each leaves its own trace,
    // checked below in the same order.
    rig.manager->ProcessPresenceAutoRedirect("NOSUCH", false);
    orphan->LinkDirectoryEntry(nullptr);
    rig.manager->ProcessPresenceAutoRedirect("CS1", false);
    rig.manager->ProcessPresenceAutoRedirect("CS2", false);
    EXPECT_TRUE(rig.Forwards().empty());
    EXPECT_TRUE(rig.Traced("\"ContactStatus\",\"Invalid\""));
    EXPECT_TRUE(rig.Traced("\"ContactStatus->ExtensionDirectoryNode\",\"InvalidObject\""));
    EXPECT_TRUE(rig.Traced("\"PresenceDevice\",\"Invalid\",\"Device:3999\""));
    // A missing link is only traced; it must not reach the error file.
    EXPECT_TRUE(rig.errors.empty());
}

// A new site voicemail destination reaches only the devices that were
// redirected to the old one.
TEST(TPresenceAutoRedirect, ReappliesRedirectsThatPointedAtTheOldVoicemail)
{
    TPresenceRig rig;
    TPresenceStatus* away = rig.Definition("PS1", "Y");
    // CS1 has neither an own number nor a region's, so it is redirected to the site's voicemail,
    // 8000. CS2 brings 2500 and does not depend on the site.
    rig.Status("CS1", rig.Entry("C1", "2001"), away);
    rig.Status("CS2", rig.Entry("C2", "2002"), away, "2500");
    rig.manager->ProcessPresenceAutoRedirect("CS1", false);
    rig.manager->ProcessPresenceAutoRedirect("CS2", false);
    // Reading the forwards here also empties them, so the last check sees only what the
    // reapplication sends.
    ASSERT_EQ(rig.Forwards().size(), 2u);

    // The new destination has to be set before the call, because the argument is the old one and
    // serves only to pick the devices. 2001 stood at 8000 and moves to 8100; 2002 stood at 2500
    // and gets no request.
    rig.f.Details.Voice_Mail_FWD_Dest = "8100";
    rig.manager->ReapplyPresenceRedirects("8000");
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,0,8100,0)"}));
}

TEST(TPresenceManagerStart, WithoutAnObjectStopsAndReportsOnce)
{
    TPresenceRig rig;
    // Makes the loading of the presence object fail, so the start ends in pssStopped instead of
    // pssRunning.
    rig.providerLoads = false;
    rig.manager->StartPresenceManager();
    EXPECT_EQ(rig.manager->State(), pssStopped);
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_EQ(rig.errors[0], "1108//Presence Status Manager Object Failed To Load");
    EXPECT_TRUE(rig.Traced("\"Status=pssUnknown->pssStopped\""));
    // Not running: presence events are refused, nothing is queued.
    rig.manager->CreatePresenceEvent(prtContactStatus, "C1", false);
    EXPECT_TRUE(rig.posted.empty());
    EXPECT_TRUE(rig.Traced("CreatePresenceEvent.Error(NotActive)"));
    // The service was never announced as up, so shutting down must not announce it as down.
    rig.manager->ShutdownPresenceManager();
    EXPECT_TRUE(rig.broadcasts.empty());
}

// Start order: connect, initialising, the three properties, definitions,
// every directory entry, active, the redirects of every status, service up.
TEST(TPresenceManagerStart, HandsTheObjectEverythingThenRedirects)
{
    TPresenceRig rig;
    TPresenceStatus* away = rig.Definition("PS1", "Y");
    rig.Status("CS1", rig.Entry("C1", "2001"), away, "2500");
    // C2 has no status. It is still handed to the object, with the status reference and number
    // left empty.
    rig.Entry("C2", "2002");
    // The value turns up twice below: as property 2 in decimal, and in the trace also in
    // hexadecimal, where 26 is 16 + 10 and so 0x1A.
    rig.manager->LogLevel = [] { return 26; };

    rig.manager->StartPresenceManager();
    EXPECT_EQ(rig.manager->State(), pssRunning);
    // Read against the start order above, provider state 0 is connect, 2 initialising and 3
    // active. PS1 comes before contact C1 because C1's call refers to it.
    EXPECT_EQ(rig.providerCalls,
              (std::vector<std::string>{"SetProviderState(0)", "SetProviderState(2)",
                                        "SetConfigurationProperty(1,dd-mm-yyyy)", "SetConfigurationProperty(2,26)",
                                        "SetConfigurationProperty(6,)", "UpdateStatusReason(PS1,USER,N,N)",
                                        "UpdateContactStatus(C1,2001,FirstC1,PS1,2500)",
                                        "UpdateContactStatus(C2,2002,FirstC2,,)", "SetProviderState(3)"}));
    EXPECT_TRUE(rig.Traced("SetConfigurationProperty(PSCM_LOG_CONFIG,26, [0x0000001A])"));
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,0,2500,0)"}));
    EXPECT_EQ(rig.broadcasts, (std::vector<bool>{true}));

    rig.manager->StartPresenceManager();  // a second start only traces
    EXPECT_TRUE(rig.Traced("\"PMS>StartPresenceManager.Error(InvalidState)\",\"Status=pssRunning\""));
    // The nine calls are those of the first start; the refused second one must not send the object
    // anything.
    EXPECT_EQ(rig.providerCalls.size(), 9u);

    rig.manager->ShutdownPresenceManager();
    EXPECT_EQ(rig.manager->State(), pssStopped);
    // State 1 is the last thing the object hears from the manager at shutdown.
    EXPECT_EQ(rig.providerCalls.back(), "SetProviderState(1)");
    EXPECT_EQ(rig.broadcasts, (std::vector<bool>{true, false}));
    rig.manager->StartPresenceManager();  // a stopped manager starts again
    EXPECT_EQ(rig.manager->State(), pssRunning);
}

// Presence events: queued while running, then turned into the object's calls.
TEST(TPresenceManagerEvents, QueuedWhileRunningAndHandedToTheObject)
{
    TPresenceRig rig;
    rig.Definition("PS1", "Y");
    rig.Entry("C1", "2001");
    rig.manager->StartPresenceManager();
    rig.providerCalls.clear();

    struct TCase {
        TPresenceRequestType type;
        const char* reference;
        bool deleted;
        const char* call;  // "" none
    };
    // PS1 and C1 still exist in the rows that delete them, so it is the flag and not a failed
    // lookup that leads to the removal calls. An unknown reference or a property request yields no
    // call.
    const TCase cases[] = {
        {prtPresenceStatus, "PS1", false, "UpdateStatusReason(PS1,USER,N,N)"},
        {prtPresenceStatus, "PS1", true, "RemoveStatusReason(PS1)"},
        {prtPresenceStatus, "PS9", false, ""},  // unknown definition
        {prtContactStatus, "C1", false, "UpdateContactStatus(C1,2001,FirstC1,,)"},
        {prtContactStatus, "C1", true, "RemoveContactStatus(C1)"},
        {prtContactStatus, "C9", false, ""},  // unknown contact
        {prtConfigurationProperty, "X", false, ""},
    };
    for (const TCase& c : cases) {
        rig.providerCalls.clear();
        rig.posted.clear();
        rig.manager->CreatePresenceEvent(c.type, c.reference, c.deleted);
        // Every row is queued, even those with an unknown reference: the lookup happens when the
        // event is processed, not when it is created.
        ASSERT_EQ(rig.posted.size(), 1u);
        ASSERT_EQ(rig.posted[0]->EventType, rtePresence);
        // The rig only records what is posted, so the test itself hands the queued request back to
        // the manager.
        rig.manager->ProcessPresenceEvent(*rig.posted[0]->PresenceRequest);
        // The whole list is compared, so a surplus call fails the row just as a missing one does.
        EXPECT_EQ(rig.providerCalls, c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{})
            << c.reference << " " << c.deleted;
    }
    EXPECT_TRUE(rig.Traced("Error(InvalidPresenceRef)"));
    EXPECT_TRUE(rig.Traced("Error(InvalidContactRef)"));

    rig.manager->ShutdownPresenceManager();
    // An event that arrives after the stop is refused by the processing side too, not only by
    // CreatePresenceEvent.
    rig.manager->ProcessPresenceEvent(TPresenceEventRequest(prtContactStatus, "C1", false));
    EXPECT_TRUE(rig.Traced("EventNotify.Error(NotActive)"));
}

// The object asks for a contact: it gets what it is sent for that contact.
TEST(TPresenceManagerEvents, GetContactStatusAnswersTheContactsData)
{
    TPresenceRig rig;
    TPresenceStatus* away = rig.Definition("PS1", "Y");
    rig.Status("CS1", rig.Entry("C1", "2001"), away, "2500");
    TPresenceContactStatus asked;
    // The caller fills in only the reference; the manager completes the same record in place. This
    // works here without the manager having been started.
    asked.ContactRef = "C1";
    EXPECT_EQ(rig.manager->OnGetContactStatus(asked), 0);
    EXPECT_EQ(asked.ContactDN, "2001");
    EXPECT_EQ(asked.ContactFirstName, "FirstC1");
    EXPECT_EQ(asked.StatusRef, "PS1");
    EXPECT_EQ(asked.DefaultContactNo, "2500");
    TPresenceContactStatus unknown;
    unknown.ContactRef = "C9";
    // -41 is the answer for a contact the directory does not know.
    EXPECT_EQ(rig.manager->OnGetContactStatus(unknown), -41);
}

// Redirects worked out on two threads while a handler relinks the status
// under the directory's lock and the routing passes run: no lock is held
// across the other (a deadlock would hang here; ThreadSanitizer checks the rest).
TEST(TPresenceAutoRedirect, RunsBesideHandlersAndRoutingPasses)
{
    TPresenceRig rig;
    TPresenceStatus* away = rig.Definition("PS1", "Y");
    TExtensionDirectoryNode* entry = rig.Entry("C1", "2001");
    TContactStatus* status = rig.Status("CS1", entry, away, "2500");
    std::atomic<bool> done{false};
    std::thread redirects([&] {
        // Even rounds switch the redirect off and odd ones on, so both directions run 100 times
        // against the other threads.
        for (int i = 0; i < 200; ++i) rig.manager->ProcessPresenceAutoRedirect("CS1", i % 2 == 0);
    });
    std::thread reapply([&] {
        // 2500 is the status's own number, so the reapplication finds a matching device whenever
        // the redirect is on.
        for (int i = 0; i < 200; ++i) rig.manager->ReapplyPresenceRedirects("2500");
    });
    std::thread handler([&] {
        while (!done.load()) {
            // Both links change under one hold of the lock, so a thread that reads them under it
            // does not meet the moment without an entry.
            rig.f.Details.ExtensionDirectory->Lock();
            status->LinkDirectoryEntry(nullptr);
            status->LinkDirectoryEntry(entry);
            rig.f.Details.ExtensionDirectory->Unlock();
        }
    });
    for (int i = 0; i < 100; ++i) rig.f.Pass();
    // The handler loops until done is set, so it must be joined last; joining it before the flag
    // is set would never return.
    redirects.join();
    reapply.join();
    done = true;
    handler.join();
    // How many requests arrive depends on how the threads interleave, so only their presence is
    // checked.
    EXPECT_FALSE(rig.Forwards().empty());
}

// The object sets a status: the checks of its definition against the clock.
TEST(TPresenceSetContactStatus, ChecksTheDefinitionsRules)
{
    struct TCase {
        const char* name;
        const char* type;
        const char* fft;
        const char* date;
        const char* time;
        const char* number;
        double expiry;
        const char* information;
        const char* defaultNumber;
        int32_t expected;
    };
    // Moments are day numbers with the time of day as the fraction. The event below is at 46000.4,
    // so today + 0.25 is already past and today + 0.75 is still to come.
    const double today = 46000, tomorrow = 46001, yesterday = 45999;
    // An expiry of 0 means none was given: an optional date accepts it, a required one answers -3.
    // Tomorrow + 0.25 passes although 0.25 is earlier in the day than 0.4, because the date counts
    // as well. A bare today has no time part, so the optional time is not held to be past.
    const TCase cases[] = {
        {"not a user status", "SYS", "", "", "", "", 0, "", "", -26},
        {"text required", "USER", "R", "", "", "", 0, "", "", -50},
        {"text given", "USER", "R", "", "", "", 0, "x", "", 0},
        {"optional date, none", "USER", "", "O", "", "", 0, "", "", 0},
        {"required date, none", "USER", "", "R", "", "", 0, "", "", -3},
        {"optional date, past", "USER", "", "O", "", "", yesterday, "", "", -3},
        {"required time past, date tomorrow", "USER", "", "R", "R", "", tomorrow + 0.25, "", "", 0},
        {"required time past, no date rule", "USER", "", "", "R", "", today + 0.25, "", "", -4},
        {"required time later today", "USER", "", "", "R", "", today + 0.75, "", "", 0},
        {"optional time without time part", "USER", "", "", "O", "", today, "", "", 0},
        {"number required", "USER", "", "", "", "R", 0, "", "", -48},
        {"number given", "USER", "", "", "", "R", 0, "", "2500", 0},
    };
    for (const TCase& c : cases) {
        // Each row gets a fresh rig, so a status set by one row cannot turn the next into a
        // modification.
        TPresenceRig rig;
        TPresenceStatus* p = rig.Definition("PS1", "Y", c.type);
        p->Allow_FFT = c.fft;
        p->Expiry_Date = c.date;
        p->Expiry_Time = c.time;
        p->Default_Contact_No = c.number;
        rig.Entry("C1", "2001");
        TSetContactStatusEvent e{"C1", 46000.4, "PS1", c.information, c.expiry, c.defaultNumber};
        EXPECT_EQ(rig.manager->OnSetContactStatus(e), c.expected) << c.name;
        // A refused status must not leave a database row; an accepted one writes exactly one.
        EXPECT_EQ(rig.rows.size(), c.expected == 0 ? 1u : 0u) << c.name;
    }
}

// Same status again: modified in place; another: the old one goes and a new
// one comes; none: the old one goes. Each with its rows, notices and redirect.
TEST(TPresenceSetContactStatus, ModifiesReplacesAndClears)
{
    TPresenceRig rig;
    TPresenceStatus* away = rig.Definition("PS1", "Y");
    rig.Definition("PS2", "N");
    TExtensionDirectoryNode* entry = rig.Entry("C1", "2001");

    TSetContactStatusEvent e{"C1", 46000.4, "PS1", "out", 0, "2500"};
    EXPECT_EQ(rig.manager->OnSetContactStatus(e), 0);
    ASSERT_NE(entry->ContactStatus, nullptr);
    EXPECT_EQ(entry->ContactStatus->Contact_Status_Ref.str(), "CS101");
    EXPECT_EQ(away->ContactStatuses.Count(), 1);
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,0,2500,0)"}));

    // The status reference stays PS1, so CS101 is kept and only its number changes.
    e.DefaultContactNo = "2600";
    EXPECT_EQ(rig.manager->OnSetContactStatus(e), 0);
    EXPECT_EQ(entry->ContactStatus->Contact_Status_Ref.str(), "CS101");
    EXPECT_EQ(entry->ContactStatus->Default_Contact_No.str(), "2600");
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,0,2600,0)"}));

    e.StatusRef = "PS2";
    EXPECT_EQ(rig.manager->OnSetContactStatus(e), 0);
    EXPECT_EQ(entry->ContactStatus->Contact_Status_Ref.str(), "CS102");
    EXPECT_EQ(away->ContactStatuses.Count(), 0);
    EXPECT_EQ(rig.f.Details.ContactStatusList->FindObject("CS101"), nullptr);
    // The old redirect is taken away; the new status does not redirect.
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,1,8000,0)", "SetForward(2001,1,2600,0)"}));

    e.StatusRef = "";
    EXPECT_EQ(rig.manager->OnSetContactStatus(e), 0);
    EXPECT_EQ(entry->ContactStatus, nullptr);
    EXPECT_EQ(rig.f.Details.ContactStatusList->Count(), 0);

    // Columns a statement leaves out stay "not supplied" (a TAB).
    EXPECT_EQ(rig.rows, (std::vector<std::string>{"insert CS101 PS1 2500", "update CS101 \t 2600", "delete CS101 \t \t",
                                                  "insert CS102 PS2 2600", "delete CS102 \t \t"}));
    // The last field tells what happened: 1 created, 2 modified, 3 deleted. The notices match the
    // rows above one for one.
    EXPECT_EQ(rig.notices, (std::vector<std::string>{"CS101/C1/1", "CS101/C1/2", "CS101/C1/3", "CS102/C1/1",
                                                     "CS102/C1/3"}));
    // No status and none asked for: no definition.
    EXPECT_EQ(rig.manager->OnSetContactStatus(e), -21);
}

TEST(TPresenceSetContactStatus, RefusalsLeaveMemoryAsItWas)
{
    TPresenceRig rig;
    rig.Definition("PS1", "Y");
    TExtensionDirectoryNode* entry = rig.Entry("C1", "2001");
    TSetContactStatusEvent e{"C1", 46000.4, "PS1", "", 0, ""};
    TSetContactStatusEvent unknown = e;
    unknown.ContactRef = "C9";
    EXPECT_EQ(rig.manager->OnSetContactStatus(unknown), -41);
    // Starts again from the good event, so that only the definition is wrong this time.
    unknown = e;
    unknown.StatusRef = "PS9";
    EXPECT_EQ(rig.manager->OnSetContactStatus(unknown), -21);
    // Without a new reference for the status the request ends with -5, the same code as for the
    // failed write below.
    rig.references = false;
    EXPECT_EQ(rig.manager->OnSetContactStatus(e), -5);
    rig.references = true;
    rig.writes = false;
    EXPECT_EQ(rig.manager->OnSetContactStatus(e), -5);
    EXPECT_TRUE(rig.Traced("Create.Update.Error(ICDEC_DATABASEUPDATEERROR)"));
    // After four refusals neither the entry nor the list may hold a status, and no notice may have
    // told of one.
    EXPECT_EQ(entry->ContactStatus, nullptr);
    EXPECT_EQ(rig.f.Details.ContactStatusList->Count(), 0);
    EXPECT_TRUE(rig.notices.empty());
}

}  // namespace
}  // namespace server
