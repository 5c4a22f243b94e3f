/*
 * Checks how failures and log events become records of the run file, and which events an object's
 * log switches let through. The RunFile fixture points BRENVO_HOME at a temporary folder, the code
 * under test writes there, and Lines() reads the records back; ClearRunFileSettings has to follow
 * each change of that variable. Where lock order is checked, further tests write records while
 * holding locks and expect the process to die when the order is broken. The remaining tests cover
 * the arithmetic of level values and feed named settings from TMapSettings into
 * LoadLogEnvSettings, with the outcome seen in the object's fields, in TLogRecorder or in the run
 * file.
 */
#include "admin/framework/ExceptionLog.h"
#include "admin/framework/LockOrder.h"
#include "admin/framework/LogLevels.h"
#include "admin/framework/Synchronizers.h"
#include "admin/framework/tests/TestProbes.h"

#include "admin/framework/TEventLogger.h"
#include "common/platform/TDateTime.h"
#include "common/platform/TRegistry.h"
#include "common/platform/tests/TempRegistry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace admin::tests {
namespace {

using com::ComPtr;

// A library folder of the test's own (BRENVO_HOME), so the run file goes to
// <folder>/Log/izzarderun.log, and a registry of its own with the event
// log's key present (no values: the defaults).
class RunFile : public TempRegistry {
protected:
    // The order matters: the registry must be the test's own before the key is created in it, and
    // BRENVO_HOME must be set before the run file's settings are cleared, so that the next record
    // goes to the new folder.
    void SetUp() override
    {
        TempRegistry::SetUp();
        common::TRegistry hklm;
        ASSERT_TRUE(hklm.OpenKey(kRuntimeLoggingKey, true));
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-izz-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the folder's
        // name can be copied to dir_ only afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        setenv("BRENVO_HOME", dir_.c_str(), 1);
        ClearRunFileSettings();
        ClearExceptionRecords();
        // The result is dropped: the call is made to empty the recorder of lines from earlier
        // tests.
        TLogRecorder::Instance().Take();
    }
    // Runs even when an assertion in SetUp failed; dir_ may then still be empty, and remove_all
    // finds nothing to remove.
    void TearDown() override
    {
        unsetenv("BRENVO_HOME");
        ClearRunFileSettings();
        // With an error code remove_all reports a failure instead of throwing, and
        // TempRegistry::TearDown below is still reached.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        TempRegistry::TearDown();
    }
    // Gives one string for each record, without its line end. Every line must end in CR LF: the
    // file is opened as binary so the CR stays visible, getline takes off the LF, and the CR is
    // checked and then removed. A file that does not exist gives an empty list.
    std::vector<std::string> Lines() const
    {
        std::ifstream in(dir_ + "/Log/izzarderun.log", std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_FALSE(line.empty());
            EXPECT_EQ(line.back(), '\r');
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    // Full path of the temporary folder, without a slash at its end.
    std::string dir_;
};

TEST_F(RunFile, RecordsHaveSixQuotedFieldsOnOneLine)
{
    // Year, month, day, hour, minute, second, millisecond. The record writes the day first and
    // pads with zeros: 7 March becomes 07/03/2026, and 7 milliseconds become .007.
    const common::TDateTime when = common::EncodeDateTime({2026, 3, 7, 9, 5, 4, 7});
    EXPECT_EQ(FormatRunFileRecord("10200", "S-TEventLogger-TEventLogger.InitializeLogger-110", when.Value,
                                  "EAccessViolation", "bad pointer"),
              "\"ErrorCode:10200\",\"SubCode:S-TEventLogger-TEventLogger.InitializeLogger-110\","
              "\"Date:07/03/2026\",\"Time:09:05:04.007\",\"Description:EAccessViolation\","
              "\"Information:bad pointer\"");
    // A line break in a value never splits the record.
    const std::string broken = FormatRunFileRecord("1", "x", when.Value, "", "first\r\nsecond");
    // What takes the place of the break is left open; the text on both sides of it must survive.
    EXPECT_EQ(broken.find('\n'), std::string::npos);
    EXPECT_NE(broken.find("first"), std::string::npos);
    EXPECT_NE(broken.find("second"), std::string::npos);
}

TEST_F(RunFile, CaughtFailuresAreWrittenWithTheirSubCode)
{
    EXPECT_EQ(RunFilePathName(), dir_ + "/Log/izzarderun.log");
    auto lock = TBaseInterfacedObject::Create<TProbe<TLockableSynchronizer>>();
    // The throw writes a record of its own, the first of the two lines expected below; the direct
    // call after it writes the second.
    EXPECT_THROW(lock->LockRead(), ELockException);  // the base alone: not implemented
    // The SubCode is put together from the third argument, the class, the function and then the
    // second argument: I-UtilityUnit-GlobalLogException-101.
    GlobalLogException(10010, 101, "I", "UtilityUnit", "GlobalLogException", "", "");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 tests for a prefix. The comparison stops at the date, which changes
    // from run to run.
    EXPECT_EQ(lines[0].rfind("\"ErrorCode:10200\",\"SubCode:I-TProbe-TLockableSynchronizer.LockRead-140\",\"Date:", 0),
              0u)
        << lines[0];
    // The exception's class name goes to Description and its message to Information.
    EXPECT_NE(lines[0].find("\"Description:ELockException\",\"Information:Lock exception. LockRead: Not implemented. "
                            "Result: 35, Retries: 0"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("\"ErrorCode:10010\",\"SubCode:I-UtilityUnit-GlobalLogException-101\",", 0), 0u);
    // Empty texts still leave their two fields in the record, so the number of fields stays the
    // same.
    EXPECT_TRUE(lines[1].ends_with("\"Description:\",\"Information:\""));
}

// Each writer has an error code of its own, 10000 to 10003, and a long text with a line break in
// it. Records that ran into each other would fail the check of a line's start or end, and a lost
// one shows in the counts.
TEST_F(RunFile, FourWritersLeaveWholeLines)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                GlobalLogException(10000 + t, i, "I", "Writer" + std::to_string(t), "Write", "E",
                                   std::string(200, char('a' + t)) + "\nmore");
        });
    // All the writers must be done before the file is read, or the count of 600 would depend on
    // timing.
    for (auto& th : threads) th.join();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), size_t(kThreads * kEach));
    std::map<int, int> perWriter;
    for (const auto& line : lines) {
        ASSERT_EQ(line.rfind("\"ErrorCode:1000", 0), 0u) << line;
        ASSERT_TRUE(line.ends_with("more\"")) << line;
        // The prefix checked above fills positions 0 to 14, so position 15 is the last digit of
        // the error code: '2' for 10002, the third writer.
        ++perWriter[line[15] - '0'];
    }
    // The total alone would not show one writer's loss made up by another's surplus.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perWriter[t], kEach);
}

TEST_F(RunFile, AnUnusableFolderLosesTheRecordQuietly)
{
    const std::string file = dir_ + "/not-a-folder";
    // An ordinary file stands where the home folder is expected, so no Log folder can be made
    // under it.
    std::ofstream(file) << "x";
    setenv("BRENVO_HOME", file.c_str(), 1);
    ClearRunFileSettings();
    GlobalLogException(10000, 101, "I", "C", "F", "", "");  // no crash, no exception
    // A path that leads through an ordinary file counts as not found, so exists answers false and
    // does not throw.
    EXPECT_FALSE(std::filesystem::exists(file + "/Log"));
}

#if BRENVO_LOCK_ORDER_CHECKED

// A record is written under the locks a request holds (the executor's, then
// a synchronous request's); one written under a leaf lock, which nothing may
// hold around a call, is caught before the run file's lock can block.
TEST_F(RunFile, ARecordUnderARequestsLocksIsWrittenAndUnderALeafIsCaught)
{
    // In this style the child process runs the test again from its start instead of going on from
    // a fork, which suits a program whose other tests start threads. GoogleTest restores its flags
    // after each test, so each death test sets it for itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        // Taken from the outside in: the executor's lock, then the request's. The run file's own
        // lock comes last, inside GlobalLogException.
        TRankedMutex<TLockRank::RequestServe> serve;
        TRankedMutex<TLockRank::SyncRequest> request;
        std::scoped_lock outer(serve);
        std::scoped_lock inner(request);
        GlobalLogException(10000, 101, "I", "C", "F", "", "");
    }
    EXPECT_EQ(Lines().size(), 1u);
    // The block runs in a child process, which must die with this message on its error output. Its
    // record has no part in the count above.
    EXPECT_DEATH(
        {
            TLeafMutex leaf;
            std::scoped_lock held(leaf);
            GlobalLogException(10000, 102, "I", "C", "F", "", "");
        },
        "lock order violated: the run file's lock taken while this thread holds a leaf lock");
}

// A shared object's reader/writer lock, read or written, comes after the
// request's locks and before the run file: a record is written under it. A
// request's lock taken under an object's read lock, or an object's lock
// under a leaf, is caught before it can block (a reader waits for a writer
// as a writer does).
TEST_F(RunFile, AnObjectsLockSitsBetweenTheRequestsLocksAndTheRunFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made outside the blocks, because both death checks below use the same object.
    auto object = TBaseInterfacedObject::Create<TProbe<TReaderWriterLock>>();
    {
        TRankedMutex<TLockRank::RequestServe> serve;
        TRankedMutex<TLockRank::SyncRequest> request;
        std::scoped_lock outer(serve);
        std::scoped_lock inner(request);
        ASSERT_EQ(object->LockRead(), SUCCESS);
        // The thread already holds the read lock and takes the write lock on top of it, so two
        // unlocks are needed, the write lock's first.
        ASSERT_EQ(object->LockWrite(), SUCCESS);  // from reading to writing
        GlobalLogException(10000, 103, "I", "C", "F", "", "");
        EXPECT_EQ(object->UnlockWrite(), SUCCESS);
        EXPECT_EQ(object->UnlockRead(), SUCCESS);
    }
    EXPECT_EQ(Lines().size(), 1u);
    // Nothing may stay on the thread's list after the nested read and write: a rank left behind
    // would make a later lock in the right order look like a violation.
    EXPECT_TRUE(common::lockorder::HeldByThisThread<TLockRank>().empty());
    // The request's lock ranks before the object's, so taking it second is the violation, even
    // though the object is locked only for reading.
    EXPECT_DEATH(
        {
            TRankedMutex<TLockRank::SyncRequest> request;
            object->LockRead();
            std::scoped_lock late(request);
        },
        "lock order violated: the database server client's synchronous request lock taken while this thread holds "
        "a shared object's reader/writer lock");
    EXPECT_DEATH(
        {
            TLeafMutex leaf;
            std::scoped_lock held(leaf);
            object->LockWrite();
        },
        "a shared object's reader/writer lock taken while this thread holds a leaf lock");
}

#endif

// The low byte of a value is the ordinary level, and the three bits above it, 256, 512 and 1024,
// switch the special levels on. So 259 is 256 + 3, level 3 with object lifetimes, and 1792 is 256
// + 512 + 1024, all three specials with level 0.
TEST(LogLevels, ArithmeticOfLevelValues)
{
    struct Case {
        uint32_t value;
        uint32_t level;
        bool lifetime, zelk, heartbeats;
    } cases[] = {{259, 3, true, false, false},
                 {514, 2, false, true, false},
                 {1792, 0, true, true, true},
                 {7, 7, false, false, false},
                 {0xFFFFFFFFu, 255, true, true, true}};
    // The type library's bit numbers of the three special levels.
    const int32_t lifetimeBit = int32_t(SpecialLogLevelBits::ObjectLifetimeBit);
    const int32_t zelkBit = int32_t(SpecialLogLevelBits::ZelkActivityBit);
    const int32_t heartbeatsBit = int32_t(SpecialLogLevelBits::HeartbeatsBit);
    // Bits are numbered from 1, so bit n is worth 2 to the power n - 1; bit 9 is 256.
    EXPECT_EQ(BitValue(lifetimeBit), uint32_t(LogLevels::ObjectLifetimeLog));
    EXPECT_EQ(BitValue(zelkBit), uint32_t(LogLevels::ZelkActivityLog));
    EXPECT_EQ(BitValue(heartbeatsBit), uint32_t(LogLevels::HeartbeatsLog));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(GetLogLevel(c.value), c.level);
        EXPECT_EQ(GetSpecialLogLevel(c.value, lifetimeBit), c.lifetime);
        EXPECT_EQ(GetSpecialLogLevel(c.value, zelkBit), c.zelk);
        EXPECT_EQ(GetSpecialLogLevel(c.value, heartbeatsBit), c.heartbeats);
        // The logger's class routines answer the same through out-values.
        uint32_t level = 99;
        EXPECT_EQ(TEventLogger::GetLogLevel(c.value, level), SUCCESS);
        EXPECT_EQ(level, c.level);
        const std::pair<int32_t, bool> specials[] = {
            {lifetimeBit, c.lifetime}, {zelkBit, c.zelk}, {heartbeatsBit, c.heartbeats}};
        for (const auto& [bit, expected] : specials) {
            // Starts as the opposite of the expected answer, so a routine that left it alone would
            // fail.
            bool special = !expected;
            EXPECT_EQ(TEventLogger::GetSpecialLogLevel(c.value, bit, special), SUCCESS);
            EXPECT_EQ(special, expected);
        }
    }
    // From 3 the first call gives 3 + 256 = 259. The second gives 515, which is 512 + 3: the
    // lifetime bit is off again and the next special level is on. A level must therefore be added
    // no more than once.
    uint32_t v = 3;
    AddSpecialLogLevel(lifetimeBit, v);
    EXPECT_EQ(v, 259u);
    AddSpecialLogLevel(lifetimeBit, v);  // adds: carries into bit 10
    EXPECT_EQ(v, 515u);
    v = 3;
    EXPECT_EQ(TEventLogger::AddSpecialLogLevel(lifetimeBit, v), SUCCESS);
    EXPECT_EQ(v, 259u);
    struct Bits {
        int32_t n;
        uint32_t bit, mask;
    } bits[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 3}, {8, 128, 255}, {31, 0x40000000u, 0x7FFFFFFFu}, {32, 0, 0}, {-1, 0, 0}};
    // From 1 to 31 the bit is 2^(n-1) and the mask 2^n - 1: 8 gives 128 and 255. Numbers outside
    // that range give 0 for both, and 32 is already outside.
    for (const Bits& b : bits) {
        SCOPED_TRACE(b.n);
        EXPECT_EQ(BitValue(b.n), b.bit);
        EXPECT_EQ(LowBitsMask(b.n), b.mask);
    }
}

// Settings by name, as the process's settings manager hands them out.
class TMapSettings : public TBaseAutoObject {
public:
    // A missing name gives an empty text and REG_SETTING_MISSING. The HRESULT is S_OK either way,
    // so the caller has to look at RetVal.
    HRESULT GetStringEnvSetting(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal) override
    {
        auto it = strings.find(Name);
        *Value = it == strings.end() ? "" : it->second;
        *RetVal = it == strings.end() ? REG_SETTING_MISSING : SUCCESS;
        return com::S_OK;
    }
    // Unlike the text getter, this one leaves Value untouched when the name is missing, so
    // whatever the caller had in it stays.
    HRESULT GetUnsignedIntEnvSetting(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal) override
    {
        auto it = numbers.find(Name);
        if (it != numbers.end()) *Value = it->second;
        *RetVal = it == numbers.end() ? REG_SETTING_MISSING : SUCCESS;
        return com::S_OK;
    }
    const char* ClassName() const override { return "TMapSettings"; }
    // Keys are full setting names, prefix included. The tests change both maps directly between
    // loads.
    std::map<std::string, std::string> strings;
    std::map<std::string, uint32_t> numbers;
};

TEST_F(RunFile, LogSwitchesFromTheSettingsAndWhereEventsGo)
{
    // One settings object serves the whole test, and later parts rely on entries left by earlier
    // ones: the level 1796 is still there for TPlain, and the run-file value 2 for TFiltering.
    auto settings = NewAuto<TMapSettings>();
    // "yes" and "no" count in any case. Any other text, the empty one and "Y" among them, leaves
    // the switch as it was and is complained about.
    struct Case {
        const char* enabled;
        bool before;
        bool after;
        bool complaint;
    } cases[] = {{"yes", false, true, false}, {"No", true, false, false}, {"TRUE", true, true, true},
                 {"", false, false, true},   {"Y", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled);
        TLogRecorder::Instance().Take();
        auto obj = TAutoProbe::New();
        // The object holds the short names; the load puts CC_WEB_ADM_RT_LOG_ in front of them,
        // which is why the keys below carry it.
        obj->ProcessSettingName = "Management Process";
        obj->LevelSettingName = "Management Level";
        obj->ProcessLogging = c.before;
        settings->strings["CC_WEB_ADM_RT_LOG_Management Process"] = c.enabled;
        settings->numbers["CC_WEB_ADM_RT_LOG_Management Level"] = 1796;  // level 4, all three special levels
        EXPECT_EQ(obj->LoadLogEnvSettings(settings.Get(), "TBaseObject.LoadLogEnvSettings"), SUCCESS);
        EXPECT_EQ(obj->ProcessLogging, c.after);
        EXPECT_EQ(obj->LoggingLevel, 4u);
        EXPECT_TRUE(obj->ObjectLifetimeLogging && obj->ZelkActivityLogging && obj->HeartbeatsLogging);
        const auto lines = TLogRecorder::Instance().Starting("UNEXPECTED LOG ENABLED VALUE: ");
        // Asserted, because lines[0] is read next.
        ASSERT_EQ(lines.size(), c.complaint ? 1u : 0u);
        if (c.complaint) {
            EXPECT_EQ(lines[0].Text, std::string("UNEXPECTED LOG ENABLED VALUE: ") + c.enabled);
            EXPECT_EQ(lines[0].Level, LogLevels::CriticalLog);
            EXPECT_EQ(lines[0].Function, "TBaseObject.LoadLogEnvSettings");
        }
    }
    // Without names nothing is read.
    auto unnamed = TAutoProbe::New();
    // The settings still hold a level of 1796, so the zero level below shows that they were not
    // looked at.
    EXPECT_EQ(unnamed->LoadLogEnvSettings(settings.Get(), "TBaseObject.LoadLogEnvSettings"), SUCCESS);
    EXPECT_FALSE(unnamed->ProcessLogging);
    EXPECT_EQ(unnamed->LoggingLevel, 0u);

    // The level rule.
    struct Level {
        bool process;
        uint32_t level;
        uint32_t specials;  // the level value's special bits
        LogLevels event;
        bool written;
    } levels[] = {
        {true, 3, 0, LogLevels::NoLog, true},       {true, 3, 0, LogLevels::NormalLog, true},
        {true, 3, 0, LogLevels::FailuresLog, false}, {false, 7, 0, LogLevels::ExceptionLog, false},
        {false, 0, 256, LogLevels::ObjectLifetimeLog, true}, {true, 255, 0, LogLevels::ObjectLifetimeLog, false},
        {true, 7, 0, LogLevels::ObjectLifetimeLog, false},   {false, 0, 1024, LogLevels::HeartbeatsLog, true},
        {false, 0, 512, LogLevels::HeartbeatsLog, false},
    };
    // An ordinary event needs the module's switch on and a level that reaches it: at level 3
    // NormalLog passes and FailuresLog does not. A special event looks only at its own switch, so
    // it passes with the module off and level 0, and fails at level 255 when its bit is missing.
    // The bit 512 does not let heartbeats through, since theirs is 1024.
    for (const Level& l : levels) {
        SCOPED_TRACE(int(l.event));
        auto obj = TAutoProbe::New();
        obj->ProcessLogging = l.process;
        obj->LoggingLevel = l.level;
        obj->ObjectLifetimeLogging = GetSpecialLogLevel(l.specials, 9);
        obj->ZelkActivityLogging = GetSpecialLogLevel(l.specials, 10);
        obj->HeartbeatsLogging = GetSpecialLogLevel(l.specials, 11);
        EXPECT_EQ(obj->IsLogLevelEnabled(l.event), l.written);
    }

    // "Log All to Run File" 1: a level-7 event of a switched-off module is a
    // run-file record with the event in its SubCode.
    class TPlain : public TBaseAutoObject {
    public:
        const char* ClassName() const override { return "TPlain"; }
    };
    auto plain = NewAuto<TPlain>();
    plain->ProcessSettingName = "Management Process";
    plain->LevelSettingName = "Management Level";
    settings->strings["CC_WEB_ADM_RT_LOG_Management Process"] = "NO";
    settings->numbers["CC_WEB_ADM_RT_LOG_Log All to Run File"] = 1;
    // The level loaded here is the 1796 left by the first cases; the module's switch is now off.
    ASSERT_EQ(plain->LoadLogEnvSettings(settings.Get(), "TBaseAutoObject.LoadLogEnvSettings"), SUCCESS);
    ASSERT_TRUE(plain->LogAllToRunFile);
    plain->ModuleID = "M";
    // The text joins the function in the SubCode: module M, class TPlain, "TPlain.Work. step
    // done", then the code 120.
    plain->Log(LogLevels::DebugLog, 120, "TPlain.Work", "step done");
    const auto lines = Lines();
    // The file holds this one record for the whole test so far; the complaints of the first cases
    // went to the recorder and not here.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("\"ErrorCode:10000\",\"SubCode:M-TPlain-TPlain.Work. step done-120\",", 0), 0u)
        << lines[0];
    // Any other value leaves the switch and complains.
    settings->numbers["CC_WEB_ADM_RT_LOG_Log All to Run File"] = 2;
    auto probe = TAutoProbe::New();
    probe->ProcessSettingName = "Management Process";
    probe->LevelSettingName = "Management Level";
    // Starts on, so that finding it on afterwards shows that 2 was not taken for "off".
    probe->LogAllToRunFile = true;
    TLogRecorder::Instance().Take();
    probe->LoadLogEnvSettings(settings.Get(), "TBaseAutoObject.LoadLogEnvSettings");
    EXPECT_TRUE(probe->LogAllToRunFile);
    EXPECT_EQ(TLogRecorder::Instance().Starting("UNEXPECTED LOG ALL VALUE: 2").size(), 1u);

    // Each switch holds as soon as it is read: the complaint about the run
    // file's value passes the module's switch and level just loaded.
    class TFiltering : public TBaseAutoObject {
    public:
        const char* ClassName() const override { return "TFiltering"; }
        // Filters by the object's switches as they stand at the moment of the call, so what
        // reaches the recorder shows which of them were already in force during the load.
        HRESULT LogEvent(LogLevels level, int32_t debugCode, const BSTR&, const BSTR&, const BSTR& function,
                         const BSTR& text) override
        {
            if (IsLogLevelEnabled(level)) TLogRecorder::Instance().Add({level, debugCode, function, text});
            return com::S_OK;
        }
    };
    // The complaint comes from the run-file value 2, still set from above. It passes at level 3,
    // but not at level 1, nor at level 7 with the module off.
    struct Switched {
        const char* enabled;
        uint32_t level;
        bool complaint;
    } switched[] = {{"YES", 3, true}, {"YES", 1, false}, {"NO", 7, false}};
    for (const Switched& c : switched) {
        SCOPED_TRACE(std::string(c.enabled) + " " + std::to_string(c.level));
        auto filtering = NewAuto<TFiltering>();
        filtering->ProcessSettingName = "Management Process";
        filtering->LevelSettingName = "Management Level";
        // The object starts with switches that would give the opposite outcome. Where the
        // complaint is expected they are off and 0, where it is not they are on and 7, so a load
        // that applied its values only at the end would fail every case.
        filtering->ProcessLogging = !c.complaint;
        filtering->LoggingLevel = c.complaint ? 0 : 7;
        settings->strings["CC_WEB_ADM_RT_LOG_Management Process"] = c.enabled;
        settings->numbers["CC_WEB_ADM_RT_LOG_Management Level"] = c.level;
        TLogRecorder::Instance().Take();
        filtering->LoadLogEnvSettings(settings.Get(), "TBaseAutoObject.LoadLogEnvSettings");
        EXPECT_EQ(TLogRecorder::Instance().Starting("UNEXPECTED LOG ALL VALUE: 2").size(), c.complaint ? 1u : 0u);
    }
}

}  // namespace
}  // namespace admin::tests
