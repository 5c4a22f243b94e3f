// Checks, while the sanitizer tree's tests run, that no case of a test file
// on the list of files that start no thread (cmake/thread-free-tests.txt)
// starts a thread or a process. The ThreadSanitizer tree does not compile
// those files, which is only sound while their cases run on one thread. The
// count comes from the preloaded ThreadStartCounter.c; the check is of what
// a case does, not of when its threads run, so it does not depend on timing.
//
// Each case is checked from the end of the case before it (or the start of
// its suite) to its own end, which takes in its suite's SetUpTestSuite; the
// suite's TearDownTestSuite is checked at the suite's end. What counts is
// what the thread running the cases starts (a thread the case starts and
// what that thread starts count too: the first start is the case's own), so
// that a thread an earlier case left running cannot fail a later one.
//
// With BRENVO_THREAD_START_REPORT naming a file, every case's count is
// appended to it as "file<TAB>case<TAB>starts" (scripts/thread-free-tests.py
// makes the list from it), counting the starts of every thread: the list is
// made with the stricter count.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

// Written by CMake for each test program (brenvo_thread_free_list): the
// listed files of the program, ending with a null, and the counter library.
extern "C" const char* const brenvo_thread_free_files[];
extern "C" const char* const brenvo_thread_counter_library;

namespace {

using TStartCount = unsigned long (*)();

// Whether FILE, as GoogleTest has it (the compiler's name of the file: the
// tree's path, relative to the build folder or absolute), is PATH of the
// tree's top.
bool SameFile(const char* file, const char* path)
{
    const size_t fileLength = std::strlen(file);
    const size_t pathLength = std::strlen(path);
    if (fileLength < pathLength || std::strcmp(file + fileLength - pathLength, path) != 0) return false;
    return fileLength == pathLength || file[fileLength - pathLength - 1] == '/';
}

const char* ListedFile(const char* file)
{
    if (file == nullptr) return nullptr;
    for (const char* const* listed = brenvo_thread_free_files; *listed != nullptr; ++listed) {
        if (SameFile(file, *listed)) return *listed;
    }
    return nullptr;
}

class TThreadFreeGuard : public ::testing::EmptyTestEventListener {
public:
    TThreadFreeGuard()
        : count_(reinterpret_cast<TStartCount>(::dlsym(RTLD_DEFAULT, "brenvo_thread_starts_here"))),
          countAll_(reinterpret_cast<TStartCount>(::dlsym(RTLD_DEFAULT, "brenvo_thread_starts")))
    {
        if (countAll_ == nullptr) count_ = nullptr;
        if (const char* report = std::getenv("BRENVO_THREAD_START_REPORT"); report != nullptr && *report != 0) {
            report_ = std::fopen(report, "a");
        }
    }
    ~TThreadFreeGuard() override
    {
        if (report_ != nullptr) std::fclose(report_);
    }
    TThreadFreeGuard(const TThreadFreeGuard&) = delete;
    TThreadFreeGuard& operator=(const TThreadFreeGuard&) = delete;

private:
    void OnTestProgramStart(const ::testing::UnitTest& unit) override
    {
        if (count_ != nullptr) return;
        // Without the counter no listed case could be checked: that fails
        // the run rather than passing it unchecked.
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const ::testing::TestSuite* suite = unit.GetTestSuite(s);
            for (int t = 0; t < suite->total_test_count(); ++t) {
                const ::testing::TestInfo* test = suite->GetTestInfo(t);
                if (test->should_run() && ListedFile(test->file()) != nullptr) {
                    ADD_FAILURE() << "The thread-start counter is not loaded, so the cases of " << ListedFile(test->file())
                                  << " and the other files listed in cmake/thread-free-tests.txt cannot be checked "
                                     "for starting no thread. Run the program through ctest, or with LD_PRELOAD="
                                  << brenvo_thread_counter_library;
                    return;
                }
            }
        }
    }

    void OnTestSuiteStart(const ::testing::TestSuite&) override { Mark(); }

    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        if (count_ == nullptr) return;
        const unsigned long starts = count_() - mark_;
        Report(test.file(), std::string(test.test_suite_name()) + "." + test.name(), countAll_() - markAll_);
        if (const char* listed = ListedFile(test.file()); listed != nullptr) {
            suiteListed_.insert(listed);
            if (starts > 0) Fail(listed, std::string(test.test_suite_name()) + "." + test.name(), starts);
        }
        ranFiles_.insert(test.file() != nullptr ? test.file() : "");
        Mark();
    }

    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override
    {
        if (count_ != nullptr) {
            const unsigned long starts = count_() - mark_;
            const std::string what = std::string(suite.name()) + " (its TearDownTestSuite)";
            for (const std::string& file : ranFiles_) Report(file.c_str(), what, countAll_() - markAll_);
            if (starts > 0) {
                for (const std::string& listed : suiteListed_) Fail(listed.c_str(), what, starts);
            }
        }
        ranFiles_.clear();
        suiteListed_.clear();
    }

    void Mark()
    {
        if (count_ == nullptr) return;
        mark_ = count_();
        markAll_ = countAll_();
    }

    void Fail(const char* listed, const std::string& what, unsigned long starts)
    {
        ADD_FAILURE() << what << " started " << starts << " thread(s) or process(es), but " << listed
                      << " is listed in cmake/thread-free-tests.txt as a test file whose cases start none, and "
                         "the ThreadSanitizer tree does not compile it: take "
                      << listed << " off that list.";
    }

    void Report(const char* file, const std::string& what, unsigned long starts)
    {
        if (report_ == nullptr) return;
        std::fprintf(report_, "%s\t%s\t%lu\n", file != nullptr ? file : "", what.c_str(), starts);
        std::fflush(report_);
    }

    TStartCount count_;     // the starts of the thread running the cases
    TStartCount countAll_;  // of every thread
    unsigned long mark_ = 0;
    unsigned long markAll_ = 0;
    std::FILE* report_ = nullptr;
    std::set<std::string> suiteListed_;  // the listed files of the suite's cases run so far
    std::set<std::string> ranFiles_;     // the files of the suite's cases run so far
};

// Registered before main, so that every test program that links this object
// is checked without code of its own. GoogleTest owns the listener.
[[maybe_unused]] const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TThreadFreeGuard);
    return true;
}();

}  // namespace
