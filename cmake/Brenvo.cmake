# Build helpers shared by every folder of the tree.

# The compiler cache sees paths under the checkout relative to the build
# folder (its base_dir), and the objects hold no absolute path of the checkout
# (file prefix map), so that a new clone at another path is served what an
# earlier clone compiled. What must differ per clone (the tests' data and
# helper program paths) reaches only the few files that read it, through a
# generated header (brenvo_test_paths), never through a -D on every file.
find_program(BRENVO_CCACHE ccache)
find_program(BRENVO_ENV env)
# The system interpreter (scripts/deps.sh installs it), not a version
# manager's shim that costs a shell and a lookup at each of the many runs.
find_program(BRENVO_PYTHON python3 HINTS /usr/bin REQUIRED)
# Precompiled headers (BRENVO_PCH, below) are cached only with these
# sloppiness settings: the cache then keys a file on the header's content, not
# on the macros it defined or its time stamp (no file of the tree reads
# __DATE__ or __TIME__).
option(BRENVO_PCH "Precompile the standard library and GoogleTest headers of the libraries and tests" ON)
# Only clang gains from it: GCC's precompiled header of the same headers is
# over 100 MB, and loading it costs what parsing them would.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(BRENVO_PCH OFF)
endif()
set(BRENVO_CCACHE_ENV CCACHE_BASEDIR=${PROJECT_SOURCE_DIR})
if(BRENVO_PCH)
  list(APPEND BRENVO_CCACHE_ENV CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_PCH_EXTSUM=1)
endif()
if(BRENVO_CCACHE AND BRENVO_ENV)
  set(CMAKE_C_COMPILER_LAUNCHER ${BRENVO_ENV} ${BRENVO_CCACHE_ENV} ${BRENVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${BRENVO_ENV} ${BRENVO_CCACHE_ENV} ${BRENVO_CCACHE})
elseif(BRENVO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${BRENVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${BRENVO_CCACHE})
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

add_compile_options(-Wall -Wextra)
# GCC 12 reports the copy inside its own operator+ of a literal and a
# temporary std::string as overlapping when it inlines it: a false report of
# that release, fixed in GCC 13.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(BRENVO_WERROR)
  add_compile_options(-Werror)
endif()

# Linking is a large share of a build: the test programs carry every library
# they test, instrumented. lld links them several times faster than the
# default linker, for either compiler.
option(BRENVO_LLD "Link with lld when the compiler can use it" ON)
if(BRENVO_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld BRENVO_LINKER_LLD)
  if(BRENVO_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The sanitizer and fuzzing trees keep only the line tables of the debug
# information (GCC's -g1 is the same): their reports' stack traces still give
# function, file and line, and objects, links and the tree shrink to a
# fraction (variables and types are what a debugger needs;
# BRENVO_FULL_DEBUG_INFO keeps them).
option(BRENVO_FULL_DEBUG_INFO "Full debug information in the sanitizer and fuzzing trees too" OFF)
if((BRENVO_SANITIZE OR BRENVO_TSAN OR BRENVO_FUZZ) AND NOT BRENVO_FULL_DEBUG_INFO)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gline-tables-only>)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
  endif()
endif()

# The sanitizer tree's compile flags (the fuzz targets' too).
# AddressSanitizer finds a use of a returned function's locals only when
# their frame is on a heap of its own: in clang's default mode every function
# with checked locals carries both frames' code and tests the run-time option
# detect_stack_use_after_return on entry. That option is off by default in
# clang 14's runtime and the test command does not turn it on, so the code is
# never run: without it (never) a batch compiles in 2-3 % fewer instructions
# and its object is about 1 % smaller, every check of the runs kept (turning
# the option on then does nothing: a build made to hunt such a use drops this).
set(BRENVO_ASAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND BRENVO_ASAN_FLAGS -fsanitize-address-use-after-return=never)
endif()
if(BRENVO_SANITIZE)
  add_compile_options(${BRENVO_ASAN_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
if(BRENVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The fuzz targets build in the same tree as the tests (one compile serves
# both): the libraries a fuzz target links, directly or through others, get
# the fuzzer's coverage hooks, which the sanitizer runtime of the test
# programs answers; only the fuzz targets link libFuzzer. The other libraries,
# the programs and the test programs' own files are never part of a fuzz
# target and are compiled without them: the hooks cost about a quarter of a
# library file's compile time, and every comparison of the code they are in
# calls one when the tests run it. The target property BRENVO_FUZZ_COVERAGE
# marks what gets them (brenvo_mark_fuzz_coverage, once every target is known).
if(BRENVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BRENVO_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options($<$<BOOL:$<TARGET_PROPERTY:BRENVO_FUZZ_COVERAGE>>:-fsanitize=fuzzer-no-link>)
  if(NOT BRENVO_SANITIZE)
    add_compile_options(${BRENVO_ASAN_FLAGS})
    add_link_options(-fsanitize=address,undefined)
  endif()
  add_custom_target(fuzzers)
endif()

# The sanitizer and fuzzing trees link their programs at a fixed address.
# A position-independent program of these trees carries about two million
# run-time relocations (the sanitizers' tables of globals and the fuzzer's
# table of code addresses), which every start of it applies and whose pages it
# copies: a sanitized server took 0.85 CPU-seconds to print its usage, and the
# tests start such programs thousands of times. Linked with -no-pie it starts
# in about half that, and the program is a fifth smaller. Libraries and
# plug-ins stay position-independent; the release tree keeps PIE programs.
if(BRENVO_SANITIZE OR BRENVO_TSAN OR BRENVO_FUZZ)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
if(BRENVO_TESTS)
  find_package(GTest REQUIRED)
  add_custom_target(threaded_tests)
endif()

# Precompiled headers. Most of a file's compile time is spent parsing the
# standard library headers (and GoogleTest's in the tests) again: each
# library and test program is compiled with one precompiled header of them,
# forced in front of every C++ file. Only headers from outside the tree go in
# it, so that what a file of the tree means does not change (its own headers
# are still read where it includes them); the demo build (scripts/run.sh)
# builds without it and so still checks that each file of the programs
# includes what it uses. The exception is the server's model and engine
# headers (BRENVO_PCH_TREE_HEADERS_<folder>): parsing them took from a third to
# half of the compile time of a server file, and most server files include
# them; the server's libraries and tests get them in their header too (the
# administration library's framework headers were tried the same way and
# saved nothing).
# They are spelled with angle brackets and found through the tree's include
# root, so that the generated header names no path of the clone. Targets with
# the same compile flags share one header (built once, by a small object
# library); a target whose flags differ (those linked with Qt add its defines
# and -fPIC) gets its own, with the Qt headers the console's files use most.
set(BRENVO_PCH_STD_HEADERS
    <algorithm> <array> <atomic> <cctype> <cerrno> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
    <cstdio> <cstdlib> <cstring> <deque> <exception> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <optional> <set> <sstream> <stdexcept> <string> <string_view> <thread> <utility> <vector>)
set(BRENVO_PCH_QT_WIDGETS_HEADERS
    <QAction> <QApplication> <QComboBox> <QDialog> <QDir> <QGroupBox> <QHBoxLayout> <QHeaderView> <QKeyEvent>
    <QLabel> <QLineEdit> <QListWidget> <QPlainTextEdit> <QPushButton> <QTimer> <QToolBar> <QTreeWidget>
    <QVBoxLayout> <QWidget>)
set(BRENVO_PCH_TREE_FOLDERS Server)
# Loading the larger header costs a file that does not include those headers
# about a second, more than it saves: the targets of the folder whose files
# mostly do not include them (directly or through the folder's other headers)
# keep the header of the standard library alone. So does a target with a
# file that must not see the headers it does not include: the broadcasts'
# tests call their own SecondsBetween unqualified, which the common one the
# headers declare would make ambiguous, and the core's voice tests name their
# TDeviceClass, which the routing engine's headers declare too.
set(BRENVO_PCH_TREE_SKIP
    server_model server_model_tests server_core server_database_tests server_database_testing server_telephony
    server_telephony_tests server_recording server_recording_tests server_voice server_voice_tests server_soap
    server_soap_tests server_calendar server_calendar_tests server_clients_testing server_broadcasts_tests
    server_core_tests)
set(BRENVO_PCH_TREE_HEADERS_Server
    <Server/Source/model/TICDStaticDetails.h> <Server/Source/routing/TICDEnvironment.h>
    <Server/Source/model/TICDClientConn.h>)
# CMake starts a precompiled header with a pragma that makes it a system
# header, which also silences every warning in the headers it includes: the
# tree's headers in it must still fail the build on a warning. The library
# headers in it are system headers anyway (they are found in the system's
# include folders).
set(CMAKE_PCH_PROLOGUE "")

# The object library NAME that builds a precompiled header of HEADERS, which
# other targets of the same flags reuse. PIE builds it as for a program,
# COVERAGE with the fuzzer's coverage hooks (for the libraries of the fuzz
# targets: a header loads only into files compiled with the flags it was).
function(brenvo_pch_owner name)
  cmake_parse_arguments(ARG "PIE;COVERAGE" "" "HEADERS;LIBS" ${ARGN})
  set(src ${CMAKE_BINARY_DIR}/CMakeFiles/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// The object of the precompiled header's own target: nothing.\n")
  add_library(${name} OBJECT ${src})
  if(ARG_PIE)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
  if(ARG_COVERAGE)
    set_target_properties(${name} PROPERTIES BRENVO_FUZZ_COVERAGE ON)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  brenvo_pch_headers(${name} ${ARG_HEADERS})
endfunction()

# TARGET's own precompiled header of the listed headers (C++ files only).
function(brenvo_pch_headers target)
  list(TRANSFORM ARGN PREPEND "$<$<COMPILE_LANGUAGE:CXX>:" OUTPUT_VARIABLE headers)
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
  # The compiled header holds the absolute paths of its build folder, so the
  # compiler cache would key the files that use it on the clone's path. It
  # keys them instead on this file beside it (ccache's external checksum):
  # what else makes the header is already in each user's own key, the
  # contents of the headers in it (listed among the user's dependencies) and
  # the compile flags (which must be the user's own for the header to load).
  get_target_property(bindir ${target} BINARY_DIR)
  string(JOIN " " text "Precompiled header of" ${ARGN} "(with -fpch-instantiate-templates, CMake ${CMAKE_VERSION})")
  set(sum ${bindir}/CMakeFiles/${target}.dir/cmake_pch.hxx${CMAKE_PCH_EXTENSION}.sum)
  # Headers of the tree change with the code, and a user of the header need
  # not include each of them itself: the checksum then also holds the content
  # of every tree header the listed ones include, written when the build
  # starts and again whenever one of them changes (what they include is read
  # from them, so that a new include is followed too).
  set(tree "")
  foreach(header IN LISTS ARGN)
    if(header MATCHES "^<(.+)>$")
      if(EXISTS ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
        list(APPEND tree ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
  if(tree)
    list(JOIN tree "," tree)
    add_custom_command(OUTPUT ${sum}
                       COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DHEADERS=${tree} "-DTEXT=${text}"
                               -DOUT=${sum} -DDEPFILE=${sum}.d -P ${PROJECT_SOURCE_DIR}/cmake/BrenvoPchSum.cmake
                       DEPFILE ${sum}.d
                       COMMENT "Checksum of the tree headers in the precompiled header of ${target}"
                       VERBATIM)
    add_custom_target(${target}_pch_sum DEPENDS ${sum})
    add_dependencies(${target} ${target}_pch_sum)
  else()
    file(CONFIGURE OUTPUT ${sum} CONTENT "${text}\n")
  endif()
  # Without a time stamp in it, the header's content alone keys the compiler
  # cache's entries of the files that use it.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()

# Every item TARGET links, directly or through the libraries it links (our
# targets, imported targets and plain library names), into OUT.
function(brenvo_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(item ${CMAKE_MATCH_1})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    get_target_property(libs ${item} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND queue ${libs})
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        get_target_property(libs ${item} LINK_LIBRARIES)
        if(libs)
          list(APPEND queue ${libs})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Whether TARGET links a Qt module, directly or through the libraries it
# links; OUT is set to the list of the Qt modules found (Qt6::Core ...).
# Qt's imported targets are seen only in the folders that found Qt: the name
# is enough.
function(brenvo_qt_modules target out)
  brenvo_link_closure(${target} items)
  list(FILTER items INCLUDE REGEX "^Qt6::")
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# Marks each fuzz target and every library of the tree it links with
# BRENVO_FUZZ_COVERAGE, once every target is known.
function(brenvo_mark_fuzz_coverage)
  get_property(fuzzers GLOBAL PROPERTY BRENVO_FUZZ_TARGETS)
  foreach(fuzzer IN LISTS fuzzers)
    brenvo_link_closure(${fuzzer} items)
    foreach(item IN LISTS items)
      if(NOT TARGET ${item})
        continue()
      endif()
      get_target_property(type ${item} TYPE)
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
        set_target_properties(${item} PROPERTIES BRENVO_FUZZ_COVERAGE ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# Gives each library and test program of the tree its precompiled header once
# every target is known (a target's Qt modules come through libraries that
# later folders may define).
function(brenvo_assign_pch)
  get_property(targets GLOBAL PROPERTY BRENVO_PCH_TARGETS)
  foreach(entry IN LISTS targets)
    string(REPLACE ":" ";" entry ${entry})
    list(GET entry 0 target)
    list(GET entry 1 kind)
    brenvo_qt_modules(${target} qt)
    # A benchmark is one file: the header of the standard library, shared
    # by all of them, except where Qt would need a header of its own (whose
    # build costs what it saves).
    if(kind STREQUAL "bench")
      if(NOT qt)
        target_precompile_headers(${target} REUSE_FROM brenvo_pch_bench)
      endif()
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
    string(REGEX REPLACE "/.*" "" folder "${dir}")
    get_target_property(coverage ${target} BRENVO_FUZZ_COVERAGE)
    set(flavour "")
    if(coverage)
      set(flavour _fuzz)
    endif()
    # The few libraries of a tree folder with the coverage hooks take the
    # standard library's header with the hooks: one more header of the
    # tree's would cost about what it saves them.
    if(NOT qt AND NOT coverage AND folder IN_LIST BRENVO_PCH_TREE_FOLDERS AND NOT target IN_LIST BRENVO_PCH_TREE_SKIP)
      target_precompile_headers(${target} REUSE_FROM brenvo_pch_${folder}_${kind})
      # The header's checksum is written before any file that uses it is
      # compiled.
      add_dependencies(${target} brenvo_pch_${folder}_${kind}_pch_sum)
    elseif(qt)
      set(headers ${BRENVO_PCH_STD_HEADERS})
      if(kind STREQUAL "tests")
        list(APPEND headers <gtest/gtest.h>)
      endif()
      if("Qt6::Widgets" IN_LIST qt)
        list(APPEND headers ${BRENVO_PCH_QT_WIDGETS_HEADERS})
      endif()
      brenvo_pch_headers(${target} ${headers})
    else()
      target_precompile_headers(${target} REUSE_FROM brenvo_pch_${kind}${flavour})
    endif()
  endforeach()
endfunction()
if(BRENVO_PCH)
  # The files that use a precompiled header name it with the driver's plain
  # -include, which loads the .pch beside the header (CMake's default passes
  # it behind -Xclang, where the compiler cache neither sees the path as one
  # nor makes it relative to the checkout, so every clone missed the cache).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
  endif()
  brenvo_pch_owner(brenvo_pch_library HEADERS ${BRENVO_PCH_STD_HEADERS} LIBS Threads::Threads)
  if(BRENVO_FUZZ)
    brenvo_pch_owner(brenvo_pch_library_fuzz COVERAGE HEADERS ${BRENVO_PCH_STD_HEADERS} LIBS Threads::Threads)
  endif()
  if(BRENVO_TESTS)
    brenvo_pch_owner(brenvo_pch_tests PIE HEADERS ${BRENVO_PCH_STD_HEADERS} <gtest/gtest.h> LIBS GTest::gtest)
  endif()
  if(BRENVO_BENCH)
    brenvo_pch_owner(brenvo_pch_bench PIE HEADERS ${BRENVO_PCH_STD_HEADERS} LIBS Threads::Threads)
  endif()
  foreach(folder IN LISTS BRENVO_PCH_TREE_FOLDERS)
    brenvo_pch_owner(brenvo_pch_${folder}_library HEADERS ${BRENVO_PCH_STD_HEADERS} ${BRENVO_PCH_TREE_HEADERS_${folder}}
                     LIBS Threads::Threads)
    if(BRENVO_TESTS)
      brenvo_pch_owner(brenvo_pch_${folder}_tests PIE HEADERS ${BRENVO_PCH_STD_HEADERS} <gtest/gtest.h>
                       ${BRENVO_PCH_TREE_HEADERS_${folder}} LIBS GTest::gtest)
    endif()
  endforeach()
endif()
# What needs every target known: which get the coverage hooks (the
# precompiled header a library reuses depends on it), then the headers.
function(brenvo_finish_targets)
  if(BRENVO_FUZZ)
    brenvo_mark_fuzz_coverage()
  endif()
  if(BRENVO_PCH)
    brenvo_assign_pch()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL brenvo_finish_targets)

# Adds each listed sub-folder that has a CMakeLists.txt, so that folders can be
# added to the tree one at a time.
function(brenvo_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Batches. With the precompiled header the files of the tree are short to
# parse, and most of a file's compile time goes to what every file of a target
# repeats: loading the header, and generating and instrumenting the same inline
# functions and template instances of the libraries (under the sanitizers at
# -O0, several times the code of the file itself). The libraries and test
# programs compile their C++ files in batches: a generated file per batch
# includes BRENVO_UNITY_BATCH of them, found through the tree's include root
# so that the generated file names no path of the clone (the compiler cache
# serves it to every clone). A file whose file-local names clash with another
# file's of its batch (the build fails with a redefinition) is listed in
# BRENVO_UNITY_ALONE and compiled alone, or its names are made distinct. It is
# on where the precompiled header is: the demo build (scripts/demo-build.sh,
# BRENVO_PCH=OFF) compiles every file alone, and so still checks that each
# file includes what it uses.
option(BRENVO_UNITY "Compile the files of each library and test program in batches" ${BRENVO_PCH})
set(BRENVO_UNITY_BATCH 24 CACHE STRING "Files per batch of BRENVO_UNITY")
# Files (by path under the tree's top) that compile alone: a file-local name
# of theirs equals one that a header of the tree declares, so it would clash
# in any batch with a file that includes that header (the plan reads the
# files' own declarations, not the headers').
set(BRENVO_UNITY_ALONE
    Server/Source/broadcasts/tests/BroadcastHelpersTest.cpp
    Server/Source/configadmin/TConfigAdministrationReasonCodes.cpp
    common/protocol/tests/DirSyncPortRecordsTest.cpp
    common/protocol/tests/ServicePortRecordsTest.cpp)

# Files that compile alone because a program links their library's other
# files without them (and without the libraries they need): the fuzz targets
# of the administration ports take the port walk, not the client that fills
# the controller's slot.
list(APPEND BRENVO_UNITY_ALONE
    admin/execution/serverclient/TQuarnServerClient.cpp
    admin/execution/ulmetraclient/TQuarnUlmetraClient.cpp)

# Files that include the X headers, whose macros (None, Bool, Status) would
# reach the other files of their batch.
list(APPEND BRENVO_UNITY_ALONE console/mainwindow/TNumLock.cpp)

# Sets OUT to the files TARGET compiles for the listed sources: the batch
# files that include the C++ ones, and the others (C files, files of
# BRENVO_UNITY_ALONE) as they are. cmake/unity_plan.py groups the files: two
# files share a batch only when the names they declare at namespace scope
# (macros left defined among them) differ. The plan is made when CMake runs: a file changed since
# then to declare a name another file of its batch has fails to compile
# ("redefinition of ..."); running CMake again (or any build after a new file
# is added) makes the plan anew.
function(brenvo_unity_sources target out)
  if(NOT BRENVO_UNITY)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(result "")
  set(planned "")
  foreach(src IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(NOT src MATCHES "\\.cpp$" OR rel MATCHES "^\\.\\.")
      list(APPEND result ${src})
    elseif(rel IN_LIST BRENVO_UNITY_ALONE)
      list(APPEND result ${src})
    else()
      list(APPEND planned ${rel})
    endif()
  endforeach()
  if(planned)
    set(plan ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches/plan.txt)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches)
    execute_process(
      COMMAND ${BRENVO_PYTHON} -S -E ${PROJECT_SOURCE_DIR}/cmake/unity_plan.py ${PROJECT_SOURCE_DIR}
              ${BRENVO_UNITY_BATCH} ${plan} ${planned}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cmake/unity_plan.py could not group the files of ${target}")
    endif()
    file(STRINGS ${plan} batches)
    set(index 0)
    foreach(batch IN LISTS batches)
      string(REPLACE "|" ">\n#include <" lines "${batch}")
      set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches/batch${index}.cpp)
      # Rewritten only when it changes, so that an unchanged batch is not
      # compiled again.
      file(CONFIGURE OUTPUT ${file}
           CONTENT "// Generated by CMake: files of ${target} compiled as one.\n#include <${lines}>\n" @ONLY)
      list(APPEND result ${file})
      math(EXPR index "${index} + 1")
    endforeach()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# brenvo_library(NAME [LIBS ...] [EXCLUDE ...]): a static library of every
# *.cpp of the current folder but the EXCLUDE ones (files of a smaller library
# of the folder, which NAME then lists in LIBS); public include root is the
# repository top.
function(brenvo_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  brenvo_unity_sources(${name} srcs ${srcs})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARG_LIBS})
  if(BRENVO_PCH)
    set_property(GLOBAL APPEND PROPERTY BRENVO_PCH_TARGETS ${name}:library)
  endif()
endfunction()

# Test files whose cases start no thread and no process in any run of
# theirs: under ThreadSanitizer they would only run again on one thread, so
# its tree does not compile them (about a quarter of its build). The list is
# made by measuring (scripts/thread-free-tests.py) and checked by every run
# of the sanitizer tree's tests; a file not on it is compiled in both trees.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/thread-free-tests.txt BRENVO_THREAD_FREE_TESTS REGEX "^[^# \t]")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/cmake/thread-free-tests.txt)

# Fails when the listed test file REL includes a test header (of a tests/
# folder, directly or through others) that defines cases: GoogleTest names
# such a case's file as the header, so the check at run time cannot tie it to
# REL, and leaving REL out would drop it from the ThreadSanitizer tree
# unchecked.
function(brenvo_thread_free_check rel)
  set(queue ${rel})
  set(seen "")
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    get_filename_component(dir ${file} DIRECTORY)
    file(STRINGS ${PROJECT_SOURCE_DIR}/${file} lines
         REGEX "^[ \t]*(#[ \t]*include[ \t]*\"|(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\()")
    foreach(line IN LISTS lines)
      if(line MATCHES "include[ \t]*\"([^\"]+)\"")
        foreach(candidate ${dir}/${CMAKE_MATCH_1} ${CMAKE_MATCH_1})
          cmake_path(NORMAL_PATH candidate)
          if(candidate MATCHES "(^|/)tests/[^/]+$" AND EXISTS ${PROJECT_SOURCE_DIR}/${candidate})
            list(APPEND queue ${candidate})
            break()
          endif()
        endforeach()
      elseif(NOT file STREQUAL rel)
        message(FATAL_ERROR "${rel} is listed in cmake/thread-free-tests.txt but includes ${file}, whose test "
                            "cases the check of that list cannot see: take ${rel} off the list.")
      endif()
    endforeach()
  endwhile()
endfunction()

# Compiles into test program TARGET the list of its files checked for
# starting no thread (tools/threadguard/ThreadFreeGuard.cpp reads it), and the
# counter library's path for its message; without the program's
# precompiled header, whose load would cost more than the file.
function(brenvo_thread_free_list target)
  set(files "")
  foreach(path IN LISTS ARGN)
    string(APPEND files "    \"${path}\",\n")
  endforeach()
  set(library "")
  if(NOT BRENVO_TSAN)
    set(library "$<TARGET_FILE:brenvo_thread_count>")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.threadfree.cpp)
  file(GENERATE OUTPUT ${out} CONTENT
       "// Generated by CMake: the files of ${target} checked for starting no thread.\nextern \"C\" const char* const brenvo_thread_free_files[] = {\n${files}    nullptr};\nextern \"C\" const char* const brenvo_thread_counter_library = \"${library}\";\n")
  target_sources(${target} PRIVATE ${out})
  set_source_files_properties(${out} PROPERTIES GENERATED ON SKIP_PRECOMPILE_HEADERS ON)
  target_link_libraries(${target} PRIVATE brenvo_thread_guard)
endfunction()

# brenvo_tests(NAME [LIBS ...] [LABELS ...] [SHARDS N] [SECONDS S]): one
# GoogleTest executable of every tests/*.cpp of the current folder, registered
# with CTest as one test (a process per case costs more than the cases
# themselves), or as N tests that each run a share of the cases (GoogleTest
# sharding) when the binary is long enough to hold up a parallel run. The
# label "threads" marks a binary whose code runs threads: the test command
# also runs it under ThreadSanitizer (target threaded_tests). SECONDS, the
# time the whole binary takes on an idle machine under AddressSanitizer, lets
# CTest start the long tests first in a tree that has no timings of its own
# yet (a fresh clone), instead of finding one of them still running alone at
# the end of a parallel run; once the tree has run its tests, CTest's own
# timings take over.
#
# A test file on the list of files whose cases start no thread and no process
# (cmake/thread-free-tests.txt) is left out of the ThreadSanitizer tree's
# program; in the sanitizer tree the program's run checks that they start
# none (tools/threadguard).
function(brenvo_tests name)
  cmake_parse_arguments(ARG "" "SHARDS;SECONDS" "LIBS;LABELS" ${ARGN})
  if(NOT BRENVO_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  set(threadfree "")
  if("threads" IN_LIST ARG_LABELS)
    foreach(src IN LISTS srcs)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      if(rel IN_LIST BRENVO_THREAD_FREE_TESTS)
        brenvo_thread_free_check(${rel})
        list(APPEND threadfree ${rel})
        if(BRENVO_TSAN)
          list(REMOVE_ITEM srcs ${src})
        endif()
      endif()
    endforeach()
  endif()
  if(NOT srcs)
    return()
  endif()
  brenvo_unity_sources(${name} srcs ${srcs})
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(env "")
  if(BRENVO_TSAN)
    brenvo_thread_free_list(${name})
  else()
    brenvo_thread_free_list(${name} ${threadfree})
    if(threadfree)
      set(env "LD_PRELOAD=$<TARGET_FILE:brenvo_thread_count>")
    endif()
  endif()
  brenvo_test_paths(${name} BRENVO_TEST_DATA "${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  if(BRENVO_PCH)
    set_property(GLOBAL APPEND PROPERTY BRENVO_PCH_TARGETS ${name}:tests)
  endif()
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(threaded_tests ${name})
  endif()
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if(ARG_SECONDS)
      set_tests_properties(${name} PROPERTIES COST ${ARG_SECONDS})
    endif()
    if(env)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    endif()
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}.${shard} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}.${shard} PROPERTIES
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    if(env)
      set_property(TEST ${name}.${shard} APPEND PROPERTY ENVIRONMENT "${env}")
    endif()
    if(ARG_LABELS)
      set_tests_properties(${name}.${shard} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if(ARG_SECONDS)
      math(EXPR cost "${ARG_SECONDS} / ${ARG_SHARDS}")
      set_tests_properties(${name}.${shard} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()

# brenvo_test_paths(TARGET NAME VALUE [NAME VALUE ...]): string macros (paths
# of test data, of helper programs: generator expressions allowed) for the
# tests of TARGET, defined in the generated header "BrenvoTestPaths.h" that
# only the files using them include. A -D would put the clone's absolute path
# on the command line of every file of the target and cost each a compiler
# cache look-up by preprocessing.
function(brenvo_test_paths target)
  get_target_property(dir ${target} BRENVO_TEST_PATHS_DIR)
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.paths)
    file(GENERATE OUTPUT ${dir}/BrenvoTestPaths.h
         CONTENT "// Generated by CMake: the paths the tests of ${target} read.\n#pragma once\n$<JOIN:$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},BRENVO_TEST_PATH_LINES>>,\n>\n")
    target_include_directories(${target} PRIVATE ${dir})
    set_target_properties(${target} PROPERTIES BRENVO_TEST_PATHS_DIR ${dir})
  endif()
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR odd "${n} % 2")
  if(odd)
    message(FATAL_ERROR "brenvo_test_paths(${target}): NAME VALUE pairs expected")
  endif()
  while(args)
    list(POP_FRONT args macro value)
    foreach(helper IN LISTS BRENVO_SHARED_HELPERS)
      if(BRENVO_HELPERS_FROM)
        string(REPLACE "$<TARGET_FILE:${helper}>"
                       "${BRENVO_HELPERS_FROM}/$<PATH:RELATIVE_PATH,$<TARGET_FILE:${helper}>,${CMAKE_BINARY_DIR}>"
                       value "${value}")
      endif()
    endforeach()
    set_property(TARGET ${target} APPEND PROPERTY BRENVO_TEST_PATH_LINES "#define ${macro} \"${value}\"")
  endwhile()
endfunction()

# The test peers the tests start as programs of their own (the simulators
# and their command-line tools, the demo setup) need no instrumenting of this
# tree: a ThreadSanitizer tree configured with BRENVO_HELPERS_FROM, the
# sanitizer tree built before it, has its tests start that tree's peers and
# does not build them again (their links and own files, and, run under
# ThreadSanitizer, several times their time at every start). What runs
# inside a process of this tree (the server, the directory service, the
# libraries they load) is still built here.
set(BRENVO_HELPERS_FROM "" CACHE PATH "A built tree whose test peers (simulators, demo setup) the tests start")
set(BRENVO_SHARED_HELPERS ctisimd ctisim recsimd recsim voicesimd voicesim calsimd calsim soapsimd soapsim ldapsimd
    ldapsim pagingsim obrantis_demo_setup)
if(BRENVO_HELPERS_FROM)
  if(NOT EXISTS ${BRENVO_HELPERS_FROM}/CMakeCache.txt)
    message(FATAL_ERROR "BRENVO_HELPERS_FROM: ${BRENVO_HELPERS_FROM} is no build tree")
  endif()
  # A test's dependency on a shared peer is dropped: the other tree has it.
  function(add_dependencies target)
    set(kept "")
    foreach(dependency IN LISTS ARGN)
      if(NOT dependency IN_LIST BRENVO_SHARED_HELPERS)
        list(APPEND kept ${dependency})
      endif()
    endforeach()
    if(kept)
      _add_dependencies(${target} ${kept})
    endif()
  endfunction()
endif()

# brenvo_fuzzers([LIBS ...]): one libFuzzer executable per fuzz/*.cpp of the
# current folder, each run by CTest for a bounded number of inputs. New inputs
# go to a corpus folder in the build tree; the committed seeds of a target,
# fuzz/corpus/<target>/, are read beside it.
function(brenvo_fuzzers)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT BRENVO_FUZZ)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(base ${src} NAME_WE)
    add_executable(${base} ${src})
    set_property(GLOBAL APPEND PROPERTY BRENVO_FUZZ_TARGETS ${base})
    target_link_libraries(${base} PRIVATE ${ARG_LIBS})
    target_link_options(${base} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${base})
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${base}.corpus)
    file(MAKE_DIRECTORY ${corpus})
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${base})
    if(NOT IS_DIRECTORY ${seeds})
      set(seeds "")
    endif()
    add_test(NAME fuzz.${base}
             COMMAND ${base} -runs=${BRENVO_FUZZ_RUNS} -max_total_time=${BRENVO_FUZZ_SECONDS} -max_len=65536 -timeout=20 -rss_limit_mb=2048 ${corpus} ${seeds})
    set_tests_properties(fuzz.${base} PROPERTIES LABELS fuzz)
  endforeach()
endfunction()

# brenvo_benchmark(NAME SOURCE [LIBS ...]): a Google Benchmark executable,
# part of the `benchmarks` target (the test command builds it, so that a
# benchmark that no longer compiles fails CI), and a test of label `bench`:
# its brief pass (scripts/bench.sh --smoke on this tree), which the test
# command runs after the other tests, so that a benchmark that no longer
# runs fails CI too.
function(brenvo_benchmark name src)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  # The standard library's precompiled header.
  if(BRENVO_PCH)
    set_property(GLOBAL APPEND PROPERTY BRENVO_PCH_TARGETS ${name}:bench)
  endif()
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
  add_test(NAME bench.${name} COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/bench.sh" --smoke --only=${name})
  set_tests_properties(bench.${name} PROPERTIES LABELS bench ENVIRONMENT "BRENVO_BENCH_BUILD=${CMAKE_BINARY_DIR}")
endfunction()
