// The console's server-loaded directory: 20,000, 50,000 (100,000 entries) and
// 100,000 contacts with two numbers each, given to the operator, loaded from
// download records through the directory's jobs in main-loop slices and shown
// in the two panes' views as the window has them (sorted by last name, the
// rows told to the view per slice, the view's events run between slices and
// the visible rows painted at the end): the total and the longest slice, the
// time the main loop is busy at a stretch (the counters, not the wall time,
// which includes making the records and clearing the directory); and a prefix
// search over 50,000 and 200,000 entries from the request to the result shown
// on the main loop. The load's CPU time is given for the process
// (load_cpu_ms, and apart in its own code and the kernel's) and for the main
// loop's thread alone (load_main_cpu_ms). The load also gives its minor page
// faults (the heap growing), the resident set once loaded, the heap the download records took
// and the heap in use once loaded (the directory alone, the records being
// gone by then). Last the machine over the load: the steal share of the
// CPUs the benchmark may use (steal_pct: held to one, that CPU's; a load
// at more than a few % was not run on a quiet machine), the 1-minute load
// average at its end (loadavg), and just after it the host's memory latency
// (mem_latency_ns, bench::MemoryLatencyNs: a host whose memory its other
// guests keep busy slows the load with it, no steal showing). The brief pass
// (--smoke) runs a tenth of the smaller cases only.
#include "bench/BenchIterations.h"
#include "bench/BenchProcessStats.h"
#include "console/dialogs/TDirectoryListModel.h"
#include "console/events/DirectoryLoading.h"
#include "console/link/TICDAgent.h"
#include "console/model/TDisplayColumn.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TSearchThread.h"
#include "console/model/base/TStringConstants.h"

#include "common/platform/TMessageLoop.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"

#include <QApplication>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <utility>

namespace {

using namespace console;
using Clock = std::chrono::steady_clock;

// The process's CPU time (every thread, the views' painting helpers too):
// on a busy machine the wall time counts the waits for a core as well.
double CpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The main loop's own CPU time (this thread's): the process's time counts
// the views' helper threads too.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The heap in use (the allocator's own count, mapped blocks too; 0 under a
// sanitizer, whose allocator that count does not see).
double HeapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The process's CPU time in its own code and in the kernel's (page faults,
// the zeroing of fresh pages): the second tells what the machine charges
// for memory first touched, which differs widely between hosts.
std::pair<double, double> UserSystemMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

std::unique_ptr<TDownloadRecord> SetRecord(uint16_t type, common::TSetRow values)
{
    TConfigSetRow row;
    row.Layout = common::RecordSetLayout(type);
    row.Values = std::move(values);
    return std::make_unique<TDownloadCopy<TConfigSetRow>>(std::move(row));
}

std::unique_ptr<TDownloadRecord> FixedRecord(uint16_t type, std::vector<std::string> fields)
{
    TConfigFixedRow row;
    row.Layout = common::FixedRecordLayout(type);
    row.Record.Fields = std::move(fields);
    return std::make_unique<TDownloadCopy<TConfigFixedRow>>(std::move(row));
}

std::string Name(std::mt19937& random)
{
    static const char* const syllables[] = {"an", "ber", "co", "de", "el", "fra", "gu", "hil", "ist", "jo",
                                            "ka", "lu", "mar", "no", "pe", "ros", "sa", "ty", "ul", "wen"};
    std::string name;
    const int parts = 2 + static_cast<int>(random() % 3);
    for (int p = 0; p < parts; ++p) name += syllables[random() % 20];
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// The download's record lists of `contacts` contacts, in the download's order.
std::vector<std::pair<TRuntimeEventType, std::unique_ptr<TDownloadList>>> Download(int contacts)
{
    std::mt19937 random(2026);
    std::vector<std::pair<TRuntimeEventType, std::unique_ptr<TDownloadList>>> jobs;
    auto job = [&](TRuntimeEventType type) -> TDownloadList& {
        jobs.emplace_back(type, std::make_unique<TDownloadList>());
        return *jobs.back().second;
    };
    TDownloadList& properties = job(retContactPropertyDetails);
    const char* names[] = {"FIRST_NAME", "LAST_NAME", "INTNL", "MOBLE"};
    for (int i = 0; i < 4; ++i) {
        common::TContactPropertyEntry entry;
        entry.Reference = "P" + std::to_string(i + 1);
        entry.Name = names[i];
        entry.KeywordSearch = i == 2 ? 'Y' : 'N';
        properties.Records.push_back(std::make_unique<TDownloadCopy<common::TContactPropertyEntry>>(entry));
    }
    TDownloadList& headers = job(retContactDetails);
    TDownloadList& items = job(retContactItemDetails);
    TDownloadList& numbers = job(retContactNumbers);
    for (int c = 0; c < contacts; ++c) {
        const std::string ref = "C" + std::to_string(100000 + c);
        headers.Records.push_back(SetRecord(common::cfrContactHeaderSet, {ref, int64_t{1}, "", "", "", "", ""}));
        items.Records.push_back(SetRecord(common::cfrContactItemSet, {ref + "F", ref, "P1", Name(random), int64_t{0}}));
        items.Records.push_back(SetRecord(common::cfrContactItemSet, {ref + "L", ref, "P2", Name(random), int64_t{0}}));
        numbers.Records.push_back(SetRecord(common::cfrContactNumberSet,
                                            {ref + "I", ref, int64_t{1}, std::to_string(200000 + c), ""}));
        numbers.Records.push_back(SetRecord(common::cfrContactNumberSet,
                                            {ref + "M", ref, int64_t{3}, "07" + std::to_string(700000000 + c), ""}));
    }
    job(retDirGroup).Records.push_back(FixedRecord(common::cfrDirGroup, {"G1", "Default", "", "", ""}));
    TDownloadList& members = job(retDirGroupNo);
    for (int c = 0; c < contacts; ++c) {
        const std::string ref = "C" + std::to_string(100000 + c);
        members.Records.push_back(FixedRecord(common::cfrDirGroupNumber, {"N" + ref, "G1", c % 10 ? "N" : "Y", ref}));
    }
    job(retDirGroupAlloc).Records.push_back(FixedRecord(common::cfrDirGroupAllocation, {"A1", "G1", "CNSLA", "OP"}));
    return jobs;
}

// A directory pane's view and rows, sorted by last name.
struct TPane {
    QTreeView* view = new QTreeView;
    TDirectoryListModel* model;
    TDisplayColumn lastName{KindLastName, "Last Name", "LAST_NAME", "", true, true};
    TDisplayColumn firstName{KindFirstName, "First Name", "FIRST_NAME", "", true, true};
    TContactSortList& list;

    TPane(const TStringConstants& texts, TContactSortList& sortList) : model(new TDirectoryListModel(texts, *view)), list(sortList)
    {
        model->SetColumns({&lastName, &firstName});
        view->setModel(model);
        view->setUniformRowHeights(true);
        view->resize(600, 400);
        view->show();
        list.View = model;
        model->Show({&list.Index(KindLastName), nullptr, {}});
    }
    ~TPane()
    {
        list.View = nullptr;
        model->Show({});
        delete view;
    }
};

struct TLoaded {
    TConsoleContext ctx;
    TStringConstants& texts = ctx.Texts;
    TInternalDeviceList devices;
    std::unique_ptr<TDirectory> dir;
    std::unique_ptr<TDirectoryLoader> loader;
    double longestSliceMs = 0;
    double loadMs = 0;
    double loadCpuMs = 0;
    double loadMainCpuMs = 0;
    double loadUserMs = 0;
    double loadSystemMs = 0;
    long loadFaults = 0;
    double rssMiB = 0;
    bench::TMachineFigures machine;
    // The heap the download records took, and the heap in use once loaded
    // (the records gone), both from before the records were made.
    double recordsHeapMiB = 0;
    double heapMiB = 0;
    std::map<std::string, double> jobMs;
    std::vector<std::unique_ptr<TPane>> panes;

    // batched: as the window binds it, each slice's rows reach the views
    // once; else (for comparison) one insert per row, the views' updates
    // held off during each slice.
    explicit TLoaded(int contacts, bool batched = true)
    {
        texts.UpdateStrings();
        dir = std::make_unique<TDirectory>(texts, "");
        dir->Devices = &devices;
        loader = std::make_unique<TDirectoryLoader>(ctx, *dir);
        loader->OperatorRef = [] { return std::string("OP"); };
        // The panes show their lists sorted by last name from the start, as
        // the window's do: that index is kept in step while the rest load.
        for (TContactSortList* list : {&dir->Internal, &dir->External}) {
            panes.push_back(std::make_unique<TPane>(texts, *list));
        }
        loader->BulkChange = [this, batched](bool on) {
            for (auto& pane : panes) {
                if (!batched) {
                    pane->view->setUpdatesEnabled(!on);
                } else if (on) {
                    pane->model->BeginBulk();
                } else {
                    pane->model->EndBulk();
                }
            }
        };
        loader->JobEnded = [this] {
            for (auto& pane : panes) pane->model->ShowPending();
        };
        QApplication::processEvents();
        // The records are made first: only the jobs are timed.
        const double heapStart = HeapMiB();
        auto jobs = Download(contacts);
        recordsHeapMiB = HeapMiB() - heapStart;
        const double cpuStart = CpuMs();
        const double mainStart = ThreadCpuMs();
        const auto [userStart, systemStart] = UserSystemMs();
        const long faultsStart = MinorFaults();
        const bench::TMachineTicks ticksStart = bench::AllowedCpuTicks();
        for (auto& [type, list] : jobs) {
            TRuntimeEventItem item;
            item.EventType = type;
            item.EventObject = std::move(list);
            bool more = true;
            while (more) {
                const auto start = Clock::now();
                switch (type) {
                case retContactPropertyDetails: more = loader->ProcessContactProperties(item); break;
                case retContactDetails: more = loader->ProcessContactDetails(item); break;
                case retContactItemDetails: more = loader->ProcessContactItems(item); break;
                case retContactNumbers: more = loader->ProcessContactNumbers(item); break;
                case retDirGroup: more = loader->ProcessDirGroup(item); break;
                case retDirGroupNo: more = loader->ProcessDirGroupNo(item); break;
                case retDirGroupAlloc: more = loader->ProcessDirGroupAlloc(item); break;
                default: more = false; break;
                }
                // The main loop runs the views' events between slices.
                QApplication::processEvents();
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                longestSliceMs = std::max(longestSliceMs, ms);
                jobMs[RuntimeEventTypeName(type)] += ms;
                loadMs += ms;
            }
        }
        // Shown: the views laid out and their visible rows painted.
        const auto start = Clock::now();
        QApplication::processEvents();
        for (auto& pane : panes) pane->view->viewport()->repaint();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        jobMs["shown"] += ms;
        loadMs += ms;
        loadCpuMs = CpuMs() - cpuStart;
        loadMainCpuMs = ThreadCpuMs() - mainStart;
        const auto [userEnd, systemEnd] = UserSystemMs();
        loadUserMs = userEnd - userStart;
        loadSystemMs = systemEnd - systemStart;
        loadFaults = MinorFaults() - faultsStart;
        rssMiB = bench::RssMiB(getpid());
        machine = bench::MachineFiguresBetween(ticksStart, bench::AllowedCpuTicks(), bench::LoadAverage());
        heapMiB = HeapMiB() - heapStart;
    }
    ~TLoaded()
    {
        panes.clear();
        dir.reset();
    }
};

// Args: contacts (two numbers each); 1 the rows told to the views once per
// slice, 0 one insert per row. Then the directory is emptied as a logoff
// empties it (cleared_cpu_ms).
void BM_LoadDirectory(benchmark::State& state)
{
    SetCollationLocale("en_US");
    double longest = 0;
    double loadMs = 0;
    double loadCpuMs = 0;
    double loadMainCpuMs = 0;
    double loadUserMs = 0;
    double loadSystemMs = 0;
    double faults = 0;
    double rss = 0;
    double recordsHeap = 0;
    double heap = 0;
    bench::TMachineFigures machine;
    int filed = 0;
    for (auto _ : state) {
        TLoaded loaded(static_cast<int>(state.range(0)), state.range(1) != 0);
        machine = loaded.machine;
        longest = std::max(longest, loaded.longestSliceMs);
        loadMs = loaded.loadMs;
        loadCpuMs = loaded.loadCpuMs;
        loadMainCpuMs = loaded.loadMainCpuMs;
        loadUserMs = loaded.loadUserMs;
        loadSystemMs = loaded.loadSystemMs;
        faults = static_cast<double>(loaded.loadFaults);
        rss = loaded.rssMiB;
        recordsHeap = loaded.recordsHeapMiB;
        heap = loaded.heapMiB;
        filed = loaded.dir->Internal.Main.Count() + loaded.dir->External.Main.Count();
        int rows = 0;
        for (const auto& pane : loaded.panes) rows += pane->model->rowCount();
        state.counters["rows_shown"] = rows;
        for (const auto& [job, ms] : loaded.jobMs) state.counters[job + "_ms"] = ms;
        // Emptied as a logoff's clear down empties it.
        const double clearStart = CpuMs();
        loaded.dir->Contacts->ClearAll();
        state.counters["cleared_cpu_ms"] = CpuMs() - clearStart;
    }
    state.counters["longest_slice_ms"] = longest;
    state.counters["load_ms"] = loadMs;
    state.counters["load_cpu_ms"] = loadCpuMs;
    state.counters["load_main_cpu_ms"] = loadMainCpuMs;
    state.counters["load_user_ms"] = loadUserMs;
    state.counters["load_system_ms"] = loadSystemMs;
    state.counters["load_minor_faults"] = faults;
    state.counters["rss_mib"] = rss;
    state.counters["records_heap_mib"] = recordsHeap;
    state.counters["heap_mib"] = heap;
    state.counters["entries"] = filed;
    state.counters["steal_pct"] = machine.StealPercent;
    state.counters["loadavg"] = machine.Load;
    // The host's memory then (after the load, so that the walk's pages are
    // not the load's): its slow minutes slow the load as much, with no steal.
    state.counters["mem_latency_ns"] = bench::MemoryLatencyNs(bench::Smoke() ? 100000 : 2000000);
}
// The brief pass loads 2,000 contacts only: its sanitized tree would take
// minutes over the views of the larger directories.
BENCHMARK(BM_LoadDirectory)
    ->Apply([](benchmark::internal::Benchmark* b) {
        if (bench::Smoke()) {
            b->Args({2000, 1});
        } else {
            b->Args({20000, 1})->Args({20000, 0})->Args({50000, 1})->Args({100000, 1})->Args({100000, 0});
        }
    })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::FixedIterations(1));

// A pane sorted by a column it was not sorted by before, over 50,000
// contacts (100,000 entries): the column's index built for both panes'
// lists, once per column (first name, company, department), from the
// request to the index in order.
void BM_SortByNewColumn(benchmark::State& state)
{
    SetCollationLocale("en_US");
    TLoaded loaded(static_cast<int>(state.range(0)));
    const int kinds[] = {KindFirstName, KindCompany, KindDepartment};
    size_t i = 0;
    int entries = 0;
    for (auto _ : state) {
        const int kind = kinds[i++ % 3];
        entries = 0;
        for (TContactSortList* list : {&loaded.dir->Internal, &loaded.dir->External}) {
            entries += list->Index(kind).Count();
        }
    }
    state.counters["entries"] = entries;
}
BENCHMARK(BM_SortByNewColumn)
    ->Apply([](benchmark::internal::Benchmark* b) { b->Arg(bench::Smoke() ? 2000 : 50000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::FixedIterations(3));

// A prefix search over the last names of 25,000 and 100,000 contacts
// (50,000 and 200,000 entries), from the request to the result shown on the
// main loop.
void BM_PrefixSearchShown(benchmark::State& state)
{
    SetCollationLocale("en_US");
    TLoaded loaded(static_cast<int>(state.range(0)));
    common::TMessageLoop loop;
    TSearchThread search(*loaded.dir, loop, "", "", false);
    TSearchInfo context;
    context.SortList = &loaded.dir->External;
    int shown = 0;
    context.ResultMethod = [&shown](const TSearchResult& result) { shown = result.Count(); };
    TDisplayColumn lastName(KindLastName, "Last Name", "LAST_NAME", "", true, true);
    const char* prefixes[] = {"Ber", "Co", "Ma", "Ros", "Ty", "Jo", "Hi", "Wen"};
    size_t i = 0;
    for (auto _ : state) {
        context.Edits = {{prefixes[i++ % 8], &lastName}};
        search.StartSubsetSearch(&context, context.SortList->SearchIndex(KindLastName),
                                 &context.SortList->Index(KindLastName), false);
        search.RunPass();
        while (loop.ProcessPending(0)) {
        }
    }
    state.counters["last_hits"] = shown;
    state.counters["entries"] = loaded.dir->External.Main.Count() + loaded.dir->Internal.Main.Count();
}
BENCHMARK(BM_PrefixSearchShown)
    ->Apply([](benchmark::internal::Benchmark* b) {
        if (bench::Smoke()) {
            b->Arg(2500);
        } else {
            b->Arg(25000)->Arg(100000);
        }
    })
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The views need an application (offscreen unless a platform was chosen).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
