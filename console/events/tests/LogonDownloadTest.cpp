// The logon download as the sequence of requests it sends, against a fake
// server that answers each request in turn: the NATIVE and DIRECT chains,
// paging, re-requests, failures and replies after logout; and the next-key
// rule it pages by.
#include "console/events/LogonDownload.h"

#include "console/events/GeneralProcedures.h"
#include "console/events/RecordChanges.h"
#include "console/model/TContactList.h"
#include "console/model/testing/FakeRuntime.h"
#include "console/model/testing/LoggingModelFixture.h"
#include "console/model/testing/ModelFixture.h"

#include <deque>
#include <stdexcept>

namespace console {
namespace {

struct TRequest {
    int32_t Code;
    int32_t Count;
    std::string Reference;
    uint32_t Invoke;
};

class TFakeDownloadLink : public IDownloadLink {
public:
    bool loggedIn = true;
    std::vector<int32_t> failing;  // codes whose requests cannot be sent
    std::vector<TRequest> sent;
    std::deque<TRequest> pending;  // not answered yet
    uint32_t next = 100;
    bool LoggedIn() const override { return loggedIn; }
    int32_t ICDGetConfigurationInfo(int32_t code, int32_t count, const std::string& reference,
                                    int32_t& invokeId) override
    {
        if (std::find(failing.begin(), failing.end(), code) != failing.end()) return 1;
        invokeId = static_cast<int32_t>(++next);
        sent.push_back({code, count, reference, next});
        pending.push_back(sent.back());
        return 0;
    }
    std::vector<int32_t> Codes() const
    {
        std::vector<int32_t> codes;
        for (const auto& r : sent) codes.push_back(r.Code);
        return codes;
    }
};

// The record kind a request's reply carries.
int32_t KindOf(int32_t code)
{
    switch (code) {
    case ICDCTR_QUEUE: return 3;
    case ICDCTR_FILTERITEM: return 6;
    case ICDCTR_HUNTDEVICE: return 12;
    case ICDCTR_CONTACTDETAILS: return 14;
    case ICDCTR_CONTACTINFO: return 16;
    case ICDCTR_DIRECTORYGROUP_DETAILS: return 18;
    case ICDCTR_DIRECTORYGROUP_NUMBERS: return 19;
    case ICDCTR_DIRECTORYGROUP_ALLOCATIONS: return 20;
    case ICDCTR_CONTACTNUMBERSINT:
    case ICDCTR_CONTACTNUMBERSEXT: return 15;
    case ICDCTR_MESSAGEGROUPS: return 47;
    case ICDCTR_EXCHPROFILE_DETAILS: return 51;
    default: return code;
    }
}

class LogonDownloadTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        events = std::make_unique<TRuntimeEventsThread>(ctx_);
        TDownloadServices services;
        services.PresenceServiceAvailable = [this] { return presence; };
        services.CalendarServiceAvailable = [this] { return calendar; };
        services.CreateSearchThread = [this] { seams.push_back("CreateSearchThread"); };
        services.SetFilterButtonStates = [this] { seams.push_back("SetFilterButtonStates"); };
        download = std::make_unique<TLogonDownload>(ctx_, link, events.get(), services);
    }
    void TearDown() override
    {
        download.reset();
        events.reset();
        ModelFixture::TearDown();
    }

    // The server's reply to a request: a block of records with these keys.
    void Reply(const TRequest& r, const std::vector<std::string>& keys, bool keep = true)
    {
        download->ConfigurationStart(r.Invoke);
        for (const auto& key : keys) {
            TDownloadItem item{KindOf(r.Code), key, keep, std::make_unique<TDownloadCopy<std::string>>(key)};
            download->Configuration(r.Invoke, std::move(item));
        }
        download->ConfigurationEnd(r.Invoke);
    }

    // Answers every request in the order sent, each with an empty block.
    void AnswerAllEmpty()
    {
        for (int i = 0; i < 200 && !link.pending.empty(); ++i) {
            const TRequest r = link.pending.front();
            link.pending.pop_front();
            Reply(r, {});
        }
        EXPECT_TRUE(link.pending.empty());
    }

    // Takes the pending request of the code.
    TRequest Take(int32_t code)
    {
        for (auto it = link.pending.begin(); it != link.pending.end(); ++it) {
            if (it->Code == code) {
                TRequest r = *it;
                link.pending.erase(it);
                return r;
            }
        }
        ADD_FAILURE() << "no request of code " << code;
        return {};
    }

    bool NothingOutstanding() const
    {
        for (const auto& [code, invoke] : ctx_.G_InvokeIDs.Configuration)
            if (invoke != 0) return false;
        return true;
    }

    // The kinds of the jobs handed to the scheduler, in order.
    std::vector<std::string> Jobs()
    {
        std::vector<std::string> jobs;
        while (auto item = events->EventList().PopDueEvent(UINT64_MAX)) {
            std::string job = RuntimeEventTypeName(item->EventType);
            if (auto* list = dynamic_cast<TDownloadList*>(item->EventObject.get()))
                job += " " + std::to_string(list->Records.size());
            jobs.push_back(job);
        }
        return jobs;
    }

    TFakeDownloadLink link;
    std::unique_ptr<TRuntimeEventsThread> events;
    std::unique_ptr<TLogonDownload> download;
    std::vector<std::string> seams;
    bool presence = true;
    bool calendar = true;
};

TEST(GP_GetNextUniqueRef, KeepsLettersAndWidth)
{
    const std::pair<const char*, const char*> cases[] = {
        {"PGU000009", "PGU000010"}, {"ABC000123", "ABC000124"}, {"A9", "A10"}, {"99", "100"}, {"R1X2", "RX13"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(GP_GetNextUniqueRef(in), out) << in;
    EXPECT_THROW(GP_GetNextUniqueRef("NODIGITS"), std::invalid_argument);
    EXPECT_THROW(GP_GetNextUniqueRef(""), std::invalid_argument);
}

TEST_F(LogonDownloadTest, NativeChain)
{
    download->RequestEnvironment();
    AnswerAllEmpty();
    EXPECT_EQ(link.Codes(), (std::vector<int32_t>{29, 4, 2, 8, 45, 34, 36, 49, 44, 40, 13, 55, 41, 11, 35, 19, 16,
                                                  17, 18, 20, 54, 56, 52, 53}));
    EXPECT_TRUE(NothingOutstanding());
    for (const auto& r : link.sent) {
        if (r.Code == 29) {
            EXPECT_EQ(r.Reference, "CONTACTDB");
            EXPECT_EQ(r.Count, 1);
        } else {
            EXPECT_EQ(r.Reference, "");
            EXPECT_EQ(r.Count, 1000);
        }
    }
    EXPECT_TRUE(download->Flags.LogonDownloadStarted);
    EXPECT_TRUE(download->Flags.ExternalNumbersLoaded);
    EXPECT_TRUE(download->Flags.DirGroupAllocsLoaded);
    EXPECT_FALSE(download->Flags.FilterContactsReady);
    // The status panels and the bar (the status is the fake window's).
    EXPECT_EQ(window_.calls.front(), "Status 2 " + ctx_.Texts.strDOWNLOADING_DATA);
    EXPECT_NE(std::find(window_.calls.begin(), window_.calls.end(), "Status 2 " + ctx_.Texts.strCREATING_OPERATOR_CONTACTS),
              window_.calls.end());
    ASSERT_GE(window_.progress.size(), 2u);
    EXPECT_EQ(window_.progress[0], "Raised");
    EXPECT_EQ(window_.progress[1], "Progress 0 0 36 1");
    // Every list went to the scheduler, the status panel jobs among them.
    const auto jobs = Jobs();
    EXPECT_EQ(jobs.size(), 26u);
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), "retExtStatusPanel"), jobs.end());
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "retContactNumbers 0"), 2);
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), "retPageMessageItmDetails 0"), jobs.end());
}

TEST_F(LogonDownloadTest, DirectChainAndAFailedDatabaseRequest)
{
    ctx_.G_Operator_Registry->ContactSourceType = "DIRECT";
    download->RequestEnvironment();
    AnswerAllEmpty();
    // No contact headers, items or numbers; contact statuses right after
    // the presence statuses.
    EXPECT_EQ(link.Codes(), (std::vector<int32_t>{29, 62, 4, 2, 8, 45, 34, 36, 49, 44, 40, 13, 16, 55, 41, 18, 56,
                                                  54, 52, 53}));
    EXPECT_EQ(link.sent[1].Reference, "STATICDB");
    EXPECT_TRUE(NothingOutstanding());
    EXPECT_TRUE(download->Flags.FilterContactsReady);
    const auto jobs = Jobs();
    EXPECT_EQ(std::find(jobs.begin(), jobs.end(), "retExtStatusPanel"), jobs.end());
    EXPECT_EQ(std::find(jobs.begin(), jobs.end(), "retDownLoadCompleteStatusPanel"), jobs.end());

    // The database's details cannot be asked for: downloaded as NATIVE,
    // and the source stays so.
    link.sent.clear();
    download->Reset();
    link.failing = {62};
    download->RequestEnvironment();
    AnswerAllEmpty();
    EXPECT_EQ(ctx_.G_Operator_Registry->ContactSourceType, "NATIVE");
    EXPECT_NE(std::find(link.Codes().begin(), link.Codes().end(), 11), link.Codes().end());
}

TEST_F(LogonDownloadTest, PagingByTheNextKey)
{
    ctx_.G_Operator_Registry->NoOfRecordsPerConfigRequest = 50;
    download->Flags.LogonDownloadStarted = true;
    download->StartLogonDownload();
    // 120 directory regions in blocks of 50: three requests.
    std::vector<std::string> keys;
    for (int i = 1; i <= 120; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "REG%06d", i);
        keys.emplace_back(key);
    }
    Reply(Take(ICDCTR_DIRECTORYREGION), {keys.begin(), keys.begin() + 50});
    Reply(Take(ICDCTR_DIRECTORYREGION), {keys.begin() + 50, keys.begin() + 100});
    Reply(Take(ICDCTR_DIRECTORYREGION), {keys.begin() + 100, keys.end()});
    std::vector<std::string> refs;
    for (const auto& r : link.sent)
        if (r.Code == ICDCTR_DIRECTORYREGION) refs.push_back(r.Reference);
    EXPECT_EQ(refs, (std::vector<std::string>{"", "REG000051", "REG000101"}));

    // Exactly N speed dials: a second request, whose empty block completes
    // the kind.
    Reply(Take(ICDCTR_SPEEDDIALS), {keys.begin(), keys.begin() + 50});
    const TRequest second = Take(ICDCTR_SPEEDDIALS);
    EXPECT_EQ(second.Reference, "REG000051");
    Reply(second, {});
    EXPECT_EQ(ctx_.G_InvokeIDs.Configuration[ICDCTR_SPEEDDIALS], 0u);

    // Keys that give no later reference end the kind instead of asking for
    // the same block for ever.
    Reply(Take(ICDCTR_NOTESKEYWORD), std::vector<std::string>(50, "NOKEY"));
    EXPECT_EQ(std::count_if(link.sent.begin(), link.sent.end(),
                            [](const TRequest& r) { return r.Code == ICDCTR_NOTESKEYWORD; }),
              1);
    // Presence statuses of other types count for paging but are not kept.
    Reply(Take(ICDCTR_PRESENCESTATUS), {keys.begin(), keys.begin() + 50}, false);
    EXPECT_EQ(Take(ICDCTR_PRESENCESTATUS).Reference, "REG000051");
    const auto jobs = Jobs();
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), "retPresenceStatus 0"), jobs.end());
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "retDirRegionDetails 50"), 2);
    EXPECT_EQ(std::count(jobs.begin(), jobs.end(), "retDirRegionDetails 20"), 1);
}

TEST_F(LogonDownloadTest, RecordsPerRequestBelowOneMeansOne)
{
    for (int32_t setting : {0, -5}) {
        ctx_.G_Operator_Registry->NoOfRecordsPerConfigRequest = setting;
        EXPECT_EQ(download->RecordsPerRequest(), 1);
    }
    download->Flags.LogonDownloadStarted = true;
    download->StartLogonDownload();
    Reply(Take(ICDCTR_SPEEDDIALS), {"SPD000001"});
    EXPECT_EQ(Take(ICDCTR_SPEEDDIALS).Reference, "SPD000002");
}

TEST_F(LogonDownloadTest, FailuresLogoutAndLateReplies)
{
    // A request that cannot be sent shows its message and the rest goes on.
    link.failing = {ICDCTR_HUNTDEVICE};
    download->Flags.LogonDownloadStarted = true;
    download->StartLogonDownload();
    Pump();
    EXPECT_EQ(prompts_.calls,
              std::vector<std::string>{"Info " + ctx_.Texts.strHUNT_DEVICES_DOWNLOAD_ERROR + " /" +
                                       std::to_string(mbOK)});
    EXPECT_EQ(link.sent.size(), 10u);

    // Logged out: the records are not collected and the chain stops.
    const TRequest mappings = Take(ICDCTR_EXTSOURCEDETAILS);
    link.loggedIn = false;
    Reply(mappings, {"SRC000001"});
    EXPECT_EQ(link.sent.size(), 10u);
    const auto jobs = Jobs();
    EXPECT_NE(std::find(jobs.begin(), jobs.end(), "retExtSourceDetails 0"), jobs.end());

    // A reply whose slot was cleared (the slots are reset at logout)
    // matches nothing.
    const TRequest regions = Take(ICDCTR_DIRECTORYREGION);
    ctx_.G_InvokeIDs.Reset();
    link.loggedIn = true;
    Reply(regions, {"REG000001"});
    EXPECT_TRUE(Jobs().empty());
}

TEST_F(LogonDownloadTest, SingleReRequestsHandOverAndNeverPage)
{
    ctx_.G_Operator_Registry->NoOfRecordsPerConfigRequest = 1;
    download->AddReRequest(ICDCTR_QUEUE, 900);
    download->ConfigurationStart(900);
    download->Configuration(900, {3, "QUE000001", true, std::make_unique<TDownloadCopy<std::string>>("q")});
    download->Configuration(900, {21, "QUE000001", true, std::make_unique<TDownloadCopy<std::string>>("o")});
    download->ConfigurationEnd(900);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"retQueueDetails 1", "retQOverflowDetails 1"}));
    // The identifier is used up.
    download->ConfigurationStart(900);
    download->ConfigurationEnd(900);
    EXPECT_TRUE(Jobs().empty());
}


// Each kind and data state of a configuration change: the single-record
// re-request it sends (none where the kind is deleted, not the console's
// concern, or read from the contact database), by the contact source and
// the park setting.
TEST_F(LogonDownloadTest, RecordChangesReRequestByKindAndState)
{
    struct TCase {
        int32_t type, state;
        const char* secondary;
        bool native, parking;
        int32_t expected;  // request code, 0 none
    };
    const TCase cases[] = {
        {ICDCTE_QUEUE, 1, "", true, false, ICDCTR_QUEUE},
        {ICDCTE_QUEUE, 3, "", true, false, 0},
        {ICDCTE_FILTERITEM, 2, "", true, false, ICDCTR_FILTERITEM},
        {ICDCTE_HUNTDEVICE, 1, "SRVCE", true, false, ICDCTR_HUNTDEVICE},
        {ICDCTE_HUNTDEVICE, 1, "PARK", true, false, 0},
        {ICDCTE_HUNTDEVICE, 2, "park", true, true, ICDCTR_HUNTDEVICE},
        {ICDCTE_HUNTDEVICE, 1, "OTHER", true, true, 0},
        {ICDCTE_CONTACTDETAILS, 1, "", true, false, ICDCTR_CONTACTDETAILS},
        {ICDCTE_CONTACTDETAILS, 2, "", false, false, 0},
        {ICDCTE_CONTACTNUMBERS, 2, "", true, false, ICDCTR_CONTACTNUMBERS},
        {ICDCTE_CONTACTNUMBERS, 2, "", false, false, 0},
        {ICDCTE_CONTACTINFO, 1, "", false, false, ICDCTR_CONTACTINFO},
        {ICDCTE_DIRECTORYGROUP_NUMBER, 1, "", true, false, ICDCTR_DIRECTORYGROUP_NUMBERS},
        {ICDCTE_DIRECTORYGROUP_NUMBER, 3, "", true, false, 0},
        {ICDCTE_QUEUEOVERFLOW, 2, "ofemg", true, false, ICDCTR_QUEUE},
        {ICDCTE_QUEUEOVERFLOW, 2, "OFNA", true, false, 0},
        {ICDCTE_QUEUEOVERFLOW, 3, "OFEMG", true, false, 0},
        {ICDCTE_CONTACTITEM, 1, "", true, false, ICDCTR_CONTACTITEM},
        {ICDCTE_CONTACTITEM, 1, "", false, false, 0},
        {ICDCTE_EXTSOURCEDETAILS, 1, "", true, false, ICDCTR_EXTSOURCEDETAILS},
        {ICDCTE_EXTSOURCEMAPPING, 2, "", true, false, ICDCTR_EXTSOURCEMAPPING},
        {ICDCTE_NOTES_KEYWORD, 1, "", true, false, ICDCTR_NOTESKEYWORD},
        {ICDCTE_SPEED_DIALS, 2, "", true, false, ICDCTR_SPEEDDIALS},
        {ICDCTE_EXCHPROFILES, 1, "", true, false, ICDCTR_EXCHPROFILE_DETAILS},
        {ICDCTE_EXCHMEETINGS, 1, "", true, false, ICDCTR_EXCHMEETINGS},
        {ICDCTE_EXCHPROFILE_MEETINGS, 1, "", true, false, ICDCTR_EXCHPROFILE_MEETINGS},
        {ICDCTE_CONTACTSTATUS, 2, "", true, false, ICDCTR_CONTACTSTATUS},
        {ICDCTE_CONTACTSTATUS, 4, "", true, false, 0},
        {99, 1, "", true, false, 0},
    };
    TRecordChanges changes(ctx_, link, *download);
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.state) + "/" + c.secondary);
        ctx_.G_Operator_Registry->ContactSourceType = c.native ? "NATIVE" : "DIRECT";
        ctx_.G_Operator_Registry->AllowCallParking = c.parking;
        link.sent.clear();
        changes.EVT_ProcessRecordChangeEvent({c.type, c.state, "REF000007", c.secondary, ""});
        if (c.expected == 0) {
            EXPECT_TRUE(link.sent.empty());
            continue;
        }
        ASSERT_EQ(link.sent.size(), 1u);
        EXPECT_EQ(link.sent[0].Code, c.expected);
        EXPECT_EQ(link.sent[0].Count, 1);
        EXPECT_EQ(link.sent[0].Reference, "REF000007");
    }
}

// Re-requests of several numbers in a row are each listed and answered one
// by one (each reply handed to the scheduler once); one that cannot be sent
// is not listed. A permission group change reloads the permissions whatever
// its state; a new contact reaches the contact editor before its re-request;
// a removed contact status goes to its contact.
TEST_F(LogonDownloadTest, RecordChangesAnsweredOneByOne)
{
    TRecordChanges changes(ctx_, link, *download);
    std::vector<std::string> seams;
    changes.LoadFeaturePermissions = [&] { seams.push_back("permissions"); };
    changes.NewContactAnnounced = [&](const std::string& ref) {
        seams.push_back("editor " + ref + " after " + std::to_string(link.sent.size()));
    };
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTNUMBERS, 1, "NUM000001", "", ""});
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTNUMBERS, 2, "NUM000002", "", ""});
    ASSERT_EQ(link.sent.size(), 2u);
    Reply(link.sent[1], {"NUM000002"});
    Reply(link.sent[0], {"NUM000001"});
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"retContactNumbers 1", "retContactNumbers 1"}));
    // Used up: a late copy changes nothing.
    Reply(link.sent[0], {"NUM000001"});
    EXPECT_TRUE(Jobs().empty());

    link.failing = {ICDCTR_CONTACTNUMBERS};
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTNUMBERS, 1, "NUM000003", "", ""});
    EXPECT_EQ(link.sent.size(), 2u);

    for (int state : {1, 3, 7}) changes.EVT_ProcessRecordChangeEvent({ICDCTE_PERMISSIONGROUPITEM, state, "P", "", ""});
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTDETAILS, 1, "CON000009", "", ""});
    EXPECT_EQ(seams, (std::vector<std::string>{"permissions", "permissions", "permissions", "editor CON000009 after 2"}));
    EXPECT_EQ(link.sent.back().Code, ICDCTR_CONTACTDETAILS);

    // A removed contact status asks for nothing: it leaves its contact.
    changes.RemoveContactStatus = [&](const std::string& ref, const std::string& contactRef) {
        seams.push_back("status " + ref + " of " + contactRef);
    };
    const size_t sent = link.sent.size();
    // The contact is named by the third reference.
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTSTATUS, 3, "CST000004", "CON000001", "CON000009"});
    EXPECT_EQ(seams.back(), "status CST000004 of CON000009");
    EXPECT_EQ(link.sent.size(), sent);

    // With the contact database, a contact item is read again from it, for
    // each data state the change names, and nothing is asked of the server.
    changes.UpdateDirectDBContactItem = [&](const TRecordChange& c) {
        seams.push_back("database " + c.UniqueRef + " of " + c.SecondaryRef + " state " + std::to_string(c.DataState));
    };
    ctx_.G_Operator_Registry->ContactSourceType = "DIRECT";
    for (int state : {2, 3, 7}) changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTITEM, state, "ITM1", "CON2", ""});
    EXPECT_EQ(std::vector<std::string>(seams.end() - 2, seams.end()),
              (std::vector<std::string>{"database ITM1 of CON2 state 2", "database ITM1 of CON2 state 3"}));
    EXPECT_EQ(link.sent.size(), sent);

    // A handler's failure is logged under the handler's own name.
    testing::OpenTestLog(ctx_.Log, dir_ / "logs");
    changes.RemoveContactStatus = [](const std::string&, const std::string&) {
        throw std::runtime_error("status gone astray");
    };
    ctx_.G_Operator_Registry->ContactSourceType = "NATIVE";
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTSTATUS, 3, "CST000005", "", "CON000009"});
    const std::string log = testing::ReadTestLog(ctx_.Log, dir_ / "logs");
    ctx_.Log.CloseLogs();
    EXPECT_NE(log.find("\"EXCEPTION\",\"EVT_ProcessContactStatusChange\",\"status gone astray\""), std::string::npos)
        << log;
}

// Deletions take the record out of the directory at once: a number, an
// item of a contact, a whole contact with its numbers; the directory's
// indexes stay consistent.
TEST_F(LogonDownloadTest, RecordChangesDeleteFromTheDirectory)
{
    TDirectory dir(ctx_.Texts, "");
    auto property = std::make_unique<TContactProperty>();
    property->Ref = "P1";
    property->Name = "FIRST_NAME";
    dir.Properties.Add(std::move(property));
    for (const char* ref : {"C1", "C2"}) {
        dir.Contacts->AddContact(std::make_unique<TContactDetails>(dir, ref));
        dir.Contacts->UpdateContactItem(dir.Contacts->FindContact(ref), "P1", 0, "Ann", std::string(ref) + "F");
    }
    dir.Contacts->AddContactNumber({"N1", "C1", 3, "01632960001", ""});
    dir.Contacts->AddContactNumber({"N2", "C1", 3, "01632960002", ""});
    dir.Contacts->AddContactNumber({"N3", "C2", 3, "01632960003", ""});
    dir.GetOrCreateCallFilter("FLT000001")->Salutation = "Good morning, Harbour Works";
    dir.GetOrCreateCallFilter("FLT000002")->Salutation = "Good morning, Quay Stores";
    TRecordChanges changes(ctx_, link, *download);
    changes.Directory = &dir;

    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTNUMBERS, 3, "N2", "", ""});
    EXPECT_EQ(dir.Contacts->FindContact("C1")->Repository->PhoneList.Count(), 1);
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTITEM, 3, "C1F", "C1", ""});
    EXPECT_EQ(dir.Contacts->FindContact("C1")->FindItemByItemRef("C1F"), nullptr);
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTDETAILS, 3, "C2", "", ""});
    EXPECT_EQ(dir.Contacts->FindContact("C2"), nullptr);
    EXPECT_EQ(dir.Contacts->Count(), 1);
    // A deleted queue filter item takes its salutation, and only its own,
    // off the call filter; the filter stays for its allocations.
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_FILTERITEM, 3, "FLT000001", "", ""});
    ASSERT_NE(dir.FindCallFilter("FLT000001"), nullptr);
    EXPECT_EQ(dir.FindCallFilter("FLT000001")->Salutation, "");
    EXPECT_EQ(dir.FindCallFilter("FLT000002")->Salutation, "Good morning, Quay Stores");
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_FILTERITEM, 3, "FLT000009", "", ""});
    // A contact's information record goes only when it is the one named;
    // an external source goes with its mappings, a mapping alone from its
    // source; a notes keyword goes and the notes pictures are redrawn.
    TContactRepository* c1 = dir.Contacts->FindContact("C1")->Repository.get();
    c1->Info = std::make_unique<TInformationDetails>();
    c1->Info->InfoRef = "INF1";
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTINFO, 3, "INF9", "", "C1"});
    EXPECT_NE(c1->Info, nullptr);
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_CONTACTINFO, 3, "INF1", "", "C1"});
    EXPECT_EQ(c1->Info, nullptr);
    for (const char* ref : {"SRC1", "SRC2"}) {
        auto source = std::make_unique<TExternalSource>();
        source->Source_Unique_Ref = ref;
        for (const char* mapping : {"MAP1", "MAP2"}) {
            auto* m = new TExtSourceMapping();
            m->Source_Mapping_Unique_Ref = mapping;
            source->Mappings.AddObject(mapping, m);
        }
        dir.ExternalSources[ref] = std::move(source);
    }
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_EXTSOURCEMAPPING, 3, "MAP1", "SRC2", ""});
    EXPECT_EQ(dir.ExternalSources["SRC2"]->Mappings.Count(), 1);
    EXPECT_EQ(dir.ExternalSources["SRC2"]->Mappings.IndexOf("MAP1"), -1);
    EXPECT_EQ(dir.ExternalSources["SRC1"]->Mappings.Count(), 2);
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_EXTSOURCEDETAILS, 3, "SRC1", "", ""});
    EXPECT_EQ(dir.ExternalSources.count("SRC1"), 0u);
    EXPECT_EQ(dir.ExternalSources.count("SRC2"), 1u);
    int repaints = 0;
    changes.NotesChanged = [&] { ++repaints; };
    for (const char* ref : {"NOTE1", "NOTE2"}) {
        dir.ImportantNotes.push_back(std::make_unique<TImportantNoteKeyword>());
        dir.ImportantNotes.back()->Ref = ref;
    }
    changes.EVT_ProcessRecordChangeEvent({ICDCTE_NOTES_KEYWORD, 3, "NOTE1", "", ""});
    ASSERT_EQ(dir.ImportantNotes.size(), 1u);
    EXPECT_EQ(dir.ImportantNotes[0]->Ref, "NOTE2");
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(CheckDirectory(dir).empty());
    EXPECT_TRUE(link.sent.empty());
}


// Refusals by the server: a refused environment property still starts the
// download; a refused download block clears its slot (so that it can be
// asked again) and names the kind's text; a refused re-request leaves its
// list (a late reply is dropped) with the kind's text, or none for a
// queue; an identifier of neither is not the download's.
TEST_F(LogonDownloadTest, RefusedRequestsAndReRequests)
{
    std::string message = "x";
    EXPECT_FALSE(download->ProcessFailure(12345, message));
    download->RequestEnvironment();
    ASSERT_EQ(link.pending.size(), 1u);
    const TRequest environment = Take(ICDCTR_ENVIRONMENTPROPERTY);
    EXPECT_TRUE(download->ProcessFailure(environment.Invoke, message));
    EXPECT_EQ(message, "");
    EXPECT_TRUE(download->Flags.LogonDownloadStarted);
    const TRequest filters = Take(ICDCTR_FILTERITEM);
    EXPECT_TRUE(download->ProcessFailure(filters.Invoke, message));
    EXPECT_EQ(message, ctx_.Texts.strQFILTER_ITEMS_DOWNLOAD_ERROR);
    EXPECT_EQ(ctx_.G_InvokeIDs.Configuration[ICDCTR_FILTERITEM], 0u);

    TRecordChanges changes(ctx_, link, *download);
    const std::pair<int32_t, std::string> cases[] = {
        {ICDCTE_CONTACTITEM, ctx_.Texts.strMSG_FAILED_AMEND_CONTACT_HDR},
        {ICDCTE_CONTACTNUMBERS, ctx_.Texts.strMSG_FAILED_AMEND_CONTACT_NUM},
        {ICDCTE_CONTACTINFO, ctx_.Texts.strERROR_RETRIEVING_CONTACT_INFORMATION},
        {ICDCTE_DIRECTORYGROUP_NUMBER, ctx_.Texts.strERROR_RETRIEVING_DIR_GROUP_NO_DETAILS},
        {ICDCTE_QUEUE, ""},
    };
    for (const auto& [type, text] : cases) {
        SCOPED_TRACE(type);
        link.sent.clear();
        changes.EVT_ProcessRecordChangeEvent({type, 2, "REF000001", "", ""});
        ASSERT_EQ(link.sent.size(), 1u);
        const TRequest r = link.sent[0];
        EXPECT_TRUE(download->ProcessFailure(r.Invoke, message));
        EXPECT_EQ(message, text);
        EXPECT_FALSE(download->ProcessFailure(r.Invoke, message));
        Jobs();
        Reply(r, {"REF000001"});
        EXPECT_TRUE(Jobs().empty());
    }
}

}  // namespace
}  // namespace console
