# Sourced by the scripts that build and run the programs for a demo
# (run.sh, run-console.sh, run-dirsync.sh): one configuration of their build
# trees.
#
#   brenvo_demo_build BUILD TARGET...   configures the tree BUILD and builds
#                                       the targets (BRENVO_JOBS jobs, every
#                                       core by default)
#
# Optimised as a release, with the debug information that backtraces need
# (functions, files, lines) but not the variables and types, which cost a
# quarter of the compile time. Built with clang, which compiles the tree's
# files in about a sixth less time than GCC at the same optimisation. Without
# precompiled headers: these builds are the ones that check each file of the
# programs includes what it uses. A tree configured earlier with another
# compiler starts afresh (CMake would otherwise forget the options below when
# the compiler changes).
brenvo_demo_build() {
  local build=$1
  shift
  if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBRENVO_TESTS=OFF -DBRENVO_BENCH=OFF -DBRENVO_PCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  cmake --build "$build" -j "${BRENVO_JOBS:-$(nproc)}" --target "$@"
}
