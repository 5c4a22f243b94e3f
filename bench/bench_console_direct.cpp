// The console's direct contact database link: phonetic keys of names (the
// double metaphone and its packing, one core), and a phonetic last-name
// search over 100,000 contacts on each database server, from the statement
// to the entries (SQLite in a temporary folder; PostgreSQL on the server
// named by BRENVO_TEST_PG_HOST / BRENVO_TEST_PG_PORT).
#include "bench/BenchIterations.h"
#include "bench/BenchDatabase.h"
#include "console/model/TRegistryObject.h"
#include "console/model/direct/TDBSearchThread.h"

#include "common/DoubleMetaphone.h"
#include "common/SQLText.h"
#include "common/platform/TMessageLoop.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace console;

// Joins two to four syllables and capitalises the first letter, so "ber" and "ty" give "Berty".
// The same seed gives the same names on each run, which keeps runs comparable. The names hold
// ASCII letters only.
std::string Name(std::mt19937& random)
{
    static const char* const syllables[] = {"an", "ber", "co", "de", "el", "fra", "gu", "hil", "ist", "jo",
                                            "ka", "lu", "mar", "no", "pe", "ros", "sa", "ty", "ul", "wen",
                                            "sch", "th", "ph", "gh", "mc", "x", "cz", "wr", "kn", "ll"};
    std::string name;
    const int parts = 2 + static_cast<int>(random() % 3);
    // The 30 is the length of the table above and has to change with it.
    for (int p = 0; p < parts; ++p) name += syllables[random() % 30];
    // There are at least two syllables, so a first character exists. The cast is needed because
    // toupper is undefined for negative char values.
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// One iteration works through the whole list, 10,000 names in the full run; the counter therefore
// adds the list's size per iteration and reports names, not iterations.
void BM_PhoneticKeys(benchmark::State& state)
{
    std::mt19937 random(7);
    std::vector<std::string> names;
    for (int i = 0, n = bench::SmokeSize(10000, 100); i < n; ++i) names.push_back(Name(random));
    int64_t done = 0;
    for (auto _ : state) {
        for (const auto& n : names) benchmark::DoNotOptimize(common::PhoneticKeys(n));
        done += static_cast<int64_t>(names.size());
    }
    state.counters["names/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhoneticKeys)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

// 1,000 under scripts/bench.sh --smoke (a sanitized tree): two batches.
const int kContacts = bench::SmokeSize(100000, 1000);

// The contact tables of one server, filled once per process.
struct TFilled {
    // Kept here so that the database object lives as long as the cached entry.
    std::unique_ptr<bench::TBenchDatabase> Db;
    TDirectDBDetails Details;
    // Not empty when the database could not be opened; the tables are then not filled and the
    // caller must skip.
    std::string Error;
};

// The first call for a server opens its database and fills the tables; later calls return the same
// entry. References into a std::map survive insertions, so the SQLite entry stays valid when the
// PostgreSQL one is added.
TFilled& Filled(bool postgres)
{
    static std::map<bool, TFilled> filled;
    auto found = filled.find(postgres);
    if (found != filled.end()) return found->second;
    TFilled& f = filled[postgres];
    f.Db = bench::OpenBenchDatabase(postgres);
    // The error is kept in the cached entry, so a later call reports it again without another
    // attempt to connect.
    if (!f.Db->Error.empty()) {
        f.Error = f.Db->Error;
        return f;
    }
    common::TSQLDatabaseItem& item = *f.Db->Db.Databases.Items(0);
    // The search is later given these same details, which makes it read the tables filled here.
    f.Details.DriverName = item.DriverName;
    f.Details.ServerName = item.ServerName;
    // SQLite needs the path of a file, so the name is turned into one; PostgreSQL takes the name
    // as it is.
    f.Details.DatabaseName = postgres ? item.DatabaseName : common::EmbeddedDatabaseFile(item.DatabaseName);
    f.Details.LoginName = item.UserName;
    common::TODBCConnection c;
    c.DriverName = f.Details.DriverName;
    c.Params = {"USER NAME=" + f.Details.LoginName, "PASSWORD=", "DATABASE NAME=" + f.Details.DatabaseName,
                "SERVER NAME=" + f.Details.ServerName, "ODBC DSN="};
    c.Open();
    common::TSQLQuery q(c);
    // All statements go through one query on one connection, which puts the inserts below inside
    // its transaction.
    const auto exec = [&](const std::string& sql) {
        q.SQL = sql;
        q.ExecSQL();
    };
    std::mt19937 random(11);
    // One transaction spans all batches, 200 of three inserts each in the full run, which spares a
    // commit per statement.
    c.StartTransaction();
    // Each batch writes a full 500 contacts, so kContacts must be a multiple of 500: 1,200 would
    // produce 1,500.
    for (int first = 0; first < kContacts; first += 500) {
        std::string summary = "insert into Contact_Summary_Details (Contact_Unique_Ref, Contact_Type, First_Name, "
                              "Last_Name, Extension, Business_1, Mobile) values ";
        std::string phonetic = "insert into Contact_Summary_Phonetic (Contact_Item_Ref, Contact_Unique_Ref, "
                               "Contact_Property_Ref, Property_Type, Property_Data, Property_Seq, DM_Primary_Key, "
                               "DM_Alternate_Key) values ";
        std::string groups = "insert into Directory_Group_Numbers (Directory_Group_Number_Ref, "
                             "Directory_Group_Unique_Ref, Contact_Unique_Ref, BLF) values ";
        for (int i = first; i < first + 500; ++i) {
            const std::string ref = "C" + std::to_string(i);
            // Two separate statements fix the order of the random draws; inside one expression the
            // compiler could choose it, and the names would differ between builds.
            const std::string firstName = Name(random);
            const std::string lastName = Name(random);
            const char* sep = i == first ? "" : ",";
            // Contact 42 becomes C42 with type I (42 divides by 3), extension 10042 and numbers
            // 012342 and 077042. The separator is empty for the first row of a batch only.
            summary += sep + std::string("(") + common::SQLQuoted(ref) + ",'" + (i % 3 ? "E" : "I") + "'," +
                       common::SQLQuoted(firstName) + "," + common::SQLQuoted(lastName) + ",'" +
                       std::to_string(10000 + i) + "','0123" + std::to_string(i) + "','0770" + std::to_string(i) +
                       "')";
            const common::TPhoneticKeys fk = common::PhoneticKeys(firstName);
            const common::TPhoneticKeys lk = common::PhoneticKeys(lastName);
            // Two rows per contact, one for each name, with the keys stored as numbers. The
            // prefixes keep the item references apart: FC42 for the first name, LC42 for the last.
            phonetic += sep + std::string("(") + common::SQLQuoted("F" + ref) + "," + common::SQLQuoted(ref) +
                        ",'CPN000001','F'," + common::SQLQuoted(firstName) + ",0," + std::to_string(fk.Primary) + "," +
                        std::to_string(fk.Alternate) + "),(" + common::SQLQuoted("L" + ref) + "," +
                        common::SQLQuoted(ref) + ",'CPN000002','L'," + common::SQLQuoted(lastName) + ",0," +
                        std::to_string(lk.Primary) + "," + std::to_string(lk.Alternate) + ")";
            // Every contact joins DGR000001, the one group the search asks for, so the group
            // filter leaves none out.
            groups += sep + std::string("(") + common::SQLQuoted("G" + ref) + ",'DGR000001'," + common::SQLQuoted(ref) +
                      ",'N')";
        }
        exec(summary);
        exec(phonetic);
        exec(groups);
    }
    c.Commit();
    // The indexes are made after the rows are in: building them once costs less than updating them
    // on each insert.
    exec("create index IX_CSD_Business_1 on Contact_Summary_Details (Business_1)");
    exec("create index IX_CSD_Mobile on Contact_Summary_Details (Mobile)");
    exec("create index IX_CSP_Keys on Contact_Summary_Phonetic (DM_Primary_Key)");
    exec("create index IX_CSP_AltKeys on Contact_Summary_Phonetic (DM_Alternate_Key)");
    exec("create index IX_DGN_Contact on Directory_Group_Numbers (Contact_Unique_Ref)");
    // Gives PostgreSQL's planner statistics on the new rows; without them it could plan the first
    // searches from poor estimates.
    if (postgres) exec("analyze");
    return f;
}

// The argument picks the server, 0 for SQLite and 1 for PostgreSQL. Filling the tables comes
// before the loop and is not timed. A server that cannot be used, whether by exception or by
// stored error, skips its case and leaves the other to run.
void BM_PhoneticSearch(benchmark::State& state)
{
    const bool postgres = state.range(0) != 0;
    TFilled* filled = nullptr;
    try {
        filled = &Filled(postgres);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (!filled->Error.empty()) {
        state.SkipWithError(filled->Error.c_str());
        return;
    }
    // The process id keeps the folders of benchmarks running side by side apart.
    const auto folder = std::filesystem::temp_directory_path() / ("bench_direct_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    TConsoleContext ctx;
    ctx.Texts.UpdateStrings();
    ctx.G_Operator_Registry =
        std::make_unique<TRegistryObject>(ctx.Texts, nullptr, &ctx.Log, (folder / "console.reg").string());
    ctx.G_Operator_Registry->ContactSourceType = "DIRECT";
    ctx.G_Operator_Registry->UsePhoneticSearching = true;
    common::TMessageLoop loop;
    TDBSearchThread search(ctx, nullptr, filled->Details, loop, false);
    TDBSearchCriteria criteria;
    criteria.Kind = 1;
    criteria.Groups = {"DGR000001"};
    TDBSearchTerm last;
    last.PropertyName = "LAST_NAME";
    last.AlternateName = "ALTERNATE_LAST_NAME";
    // Matches the Property_Type stored with the last names, so the rows with first names, marked
    // F, are not what is asked for.
    last.PhoneticLetter = 'L';
    last.SummaryColumn = true;
    last.SecondarySortName = "FIRST_NAME";
    // The generator starts afresh in each case, so both servers get the same sequence of names.
    // Its seed differs from that of the table, so a name need not be present there as spelled.
    std::mt19937 random(3);
    size_t rows = 0;
    for (auto _ : state) {
        last.Text = Name(random);
        criteria.Terms = {last};
        // Called directly on this thread, so the time covers the search itself and no hand-over
        // between threads.
        const auto results = search.PerformSearch(criteria);
        // A null result counts as no entries.
        rows += results ? results->size() : 0;
    }
    // The mean number of entries found per search; the lower bound of 1 keeps the division from
    // being by zero.
    state.counters["entries/search"] =
        benchmark::Counter(static_cast<double>(rows) / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PhoneticSearch)->Arg(0)->Arg(1)->ArgName("postgres")->Unit(benchmark::kMillisecond)->Iterations(bench::FixedIterations(20));

}  // namespace

BENCHMARK_MAIN();
