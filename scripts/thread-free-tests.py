#!/usr/bin/env python3
"""Makes cmake/thread-free-tests.txt anew: the test files of the threaded test
programs (label "threads") whose cases start no thread and no process, which
the ThreadSanitizer tree does not compile.

Runs each such file's cases alone in the sanitizer tree (built in full), with
the counter of thread and process starts preloaded, as the test command runs
them; a file is listed when every case of it passed and started nothing. Run
it with the test services up, as the tests need them (a case that skips
without its database starts nothing and would be listed wrongly):

    source scripts/test-services.sh && brenvo_start_services
    python3 scripts/thread-free-tests.py [--build build/test] [--jobs 3]
    brenvo_stop_services
"""
import argparse
import collections
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(TOP, "cmake", "thread-free-tests.txt")
HEADER = """\
# Test files whose cases start no thread and no process: under ThreadSanitizer
# they would only run again on one thread, so its tree (BRENVO_TSAN) does not
# compile them. Every case still runs in the sanitizer tree, where the run of
# the program checks that a listed file's cases start nothing
# (tools/threadguard) and fails naming the file to take off this list. A file
# not listed is compiled in both trees. Made by scripts/thread-free-tests.py
# (docs/development.md); edit by hand only to take a file off.
"""
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TEST_MACRO = re.compile(r"^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(")


def tree_path(file):
    """The path under the tree's top of a file as GoogleTest names it."""
    if os.path.isabs(file):
        return os.path.relpath(file, TOP)
    parts = file.split("/")
    while parts and parts[0] in (".", ".."):
        parts.pop(0)
    return "/".join(parts)


def includes_test_header(rel):
    """Whether REL includes (through tests/ headers) a header defining cases:
    the same rule as brenvo_thread_free_check in cmake/Brenvo.cmake."""
    queue, seen = [rel], set()
    while queue:
        file = queue.pop(0)
        if file in seen:
            continue
        seen.add(file)
        with open(os.path.join(TOP, file), errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if m:
                    for cand in (os.path.join(os.path.dirname(file), m.group(1)), m.group(1)):
                        cand = os.path.normpath(cand)
                        if re.search(r"(^|/)tests/[^/]+$", cand) and os.path.exists(os.path.join(TOP, cand)):
                            queue.append(cand)
                            break
                elif file != rel and TEST_MACRO.match(line):
                    return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(TOP, "build", "test"))
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--output", default=LIST)
    args = parser.parse_args()
    if not os.environ.get("BRENVO_TEST_PG_PORT") or not os.environ.get("BRENVO_TEST_LDAP_URI"):
        sys.exit("the test services are not up: source scripts/test-services.sh && brenvo_start_services")
    build = os.path.abspath(args.build)
    counter = os.path.join(build, "tools", "threadguard", "libbrenvo_thread_count.so")
    if not os.path.exists(counter):
        sys.exit(f"{counter} is missing: build the tree {build} first")

    shown = json.loads(subprocess.run(["ctest", "--show-only=json-v1", "-L", "threads"], cwd=build, check=True,
                                      capture_output=True, text=True).stdout)
    programs = {}
    for test in shown["tests"]:
        wd = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"), build)
        programs[test["command"][0]] = wd

    env = dict(os.environ, LD_PRELOAD=counter)
    env.pop("GTEST_TOTAL_SHARDS", None)
    env.pop("GTEST_SHARD_INDEX", None)
    work = tempfile.mkdtemp(prefix="thread-free.")
    runs = []
    for program, wd in sorted(programs.items()):
        listing = os.path.join(work, os.path.basename(program) + ".json")
        subprocess.run([program, "--gtest_list_tests", f"--gtest_output=json:{listing}"], cwd=wd, env=env,
                       check=True, stdout=subprocess.DEVNULL)
        with open(listing) as f:
            suites = json.load(f)["testsuites"]
        byfile = collections.defaultdict(list)
        for suite in suites:
            for case in suite["testsuite"]:
                byfile[tree_path(case["file"])].append(suite["name"] + "." + case["name"])
        for rel, cases in byfile.items():
            if rel.endswith(".cpp") and not includes_test_header(rel):
                runs.append((program, wd, rel, cases))

    def run(item):
        program, wd, rel, cases = item
        report = os.path.join(work, re.sub(r"[^A-Za-z0-9]", "_", rel) + ".report")
        # A temporary folder of its own: the tests keep what they make once a
        # run (the demo setup's copy) under it, and a file whose cases would
        # be the run's first to make it starts a process then.
        tmp = tempfile.mkdtemp(prefix="run.", dir=work)
        os.chmod(tmp, 0o755)
        result = subprocess.run([program, "--gtest_brief=1", "--gtest_filter=" + ":".join(cases)], cwd=wd,
                                env=dict(env, BRENVO_THREAD_START_REPORT=report, TMPDIR=tmp),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800)
        started = 0
        seen = set()
        if os.path.exists(report):
            with open(report) as f:
                for line in f:
                    file, name, count = line.rstrip("\n").split("\t")
                    if tree_path(file) == rel:
                        seen.add(name)
                        started += int(count)
        passed = result.returncode == 0 and all(case in seen for case in cases if "DISABLED_" not in case)
        return rel, passed, started

    listed = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for rel, passed, started in pool.map(run, runs):
            if not passed:
                print(f"{rel}: a case failed or was not reported; not listed", file=sys.stderr)
            elif started == 0:
                listed.append(rel)
    subprocess.run(["rm", "-rf", work], check=True)
    with open(args.output, "w") as f:
        f.write(HEADER)
        for rel in sorted(listed):
            f.write(rel + "\n")
    print(f"{len(listed)} of {len(runs)} files start no thread and no process: {args.output}")


if __name__ == "__main__":
    main()
