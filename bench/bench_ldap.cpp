// A paged walk over 10,000 directory entries through the LDAP session (the
// AD path: pages of 500 read entry by entry), against the slapd that
// scripts/test-services.sh starts (BRENVO_TEST_LDAP_*). Target: at least
// 5,000 entries a second. E.g.
//   source scripts/test-services.sh; brenvo_start_services
//   build/bench/bench/bench_ldap
// The entries are loaded once, before the first run, and removed at the end.
// Under the brief pass (scripts/bench.sh --smoke) 1,000 entries (still
// more than one page), one walk a case.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchIterations.h"
#include "common/ldap/TQuarnLDAP.h"
#include "common/ldap/testing/TLdapTestDirectory.h"
#include "common/platform/TMessageLoop.h"

namespace {

const int kEntries = bench::SmokeSize(10000, 1000);

struct TDirectory {
    common::testing::TLdapTestServer Server = common::testing::TLdapTestServer::FromEnvironment();
    std::unique_ptr<common::testing::TLdifSubtree> Tree;
    std::string Error;

    TDirectory()
    {
        if (!Server.Valid()) {
            Error = Server.Error;
            return;
        }
        try {
            Tree = std::make_unique<common::testing::TLdifSubtree>(Server);
            std::string ldif;
            char cn[16];
            for (int i = 0; i < kEntries; ++i) {
                std::snprintf(cn, sizeof cn, "b%05d", i);
                ldif += std::string("dn: cn=") + cn + ",{root}\nobjectClass: inetOrgPerson\ncn: " + cn +
                        "\nsn: Bench\ntelephoneNumber: +44 20 7946 " + std::to_string(i % 10000) + "\n\n";
                if ((i + 1) % 1000 == 0) {
                    Tree->Add(ldif);
                    ldif.clear();
                }
            }
        } catch (const std::exception& e) {
            Error = e.what();
        }
    }
};

TDirectory& Directory()
{
    static TDirectory directory;
    return directory;
}

void BM_PagedWalk(benchmark::State& state)
{
    auto& dir = Directory();
    if (!dir.Error.empty()) {
        state.SkipWithError(dir.Error.c_str());
        return;
    }
    common::TMessageLoop loop;
    common::TQuarnLDAP session(&loop);
    if (session.Init(dir.Server.Host, dir.Server.Port, common::DT_AD, false) != 0 ||
        session.Login(dir.Server.AdminDN, dir.Server.Password, 3) != 0) {
        state.SkipWithError("login failed");
        return;
    }
    int64_t entries = 0;
    for (auto _ : state) {
        common::TQDLRecord record;
        if (session.FindRecord("(objectClass=inetOrgPerson)", dir.Tree->Root(), 0,
                               static_cast<uint32_t>(state.range(0)), 1, record) != 0) {
            state.SkipWithError("search failed");
            break;
        }
        int32_t code = 0;
        int walked = 0;
        while (session.GetResultRecord(record, code)) {
            ++walked;
            record.Clear();
        }
        if (code != 0 || walked != kEntries) {
            state.SkipWithError("the walk did not read every entry");
            break;
        }
        entries += walked;
        loop.ProcessPending(0);  // the search-result events
    }
    state.SetItemsProcessed(entries);
}

BENCHMARK(BM_PagedWalk)->Arg(500)->Arg(900)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
