# Build helpers shared by every folder of the tree.

# The compiler cache sees paths under the checkout relative to the build
# folder (its base_dir), and the objects hold no absolute path of the checkout
# (file prefix map), so that a new clone at another path is served what an
# earlier clone compiled. What must differ per clone (the tests' data and
# helper program paths) reaches only the few files that read it, through a
# generated header (brenvo_test_paths), never through a -D on every file.
find_program(BRENVO_CCACHE ccache)
find_program(BRENVO_ENV env)
if(BRENVO_CCACHE AND BRENVO_ENV)
  set(CMAKE_C_COMPILER_LAUNCHER ${BRENVO_ENV} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} ${BRENVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${BRENVO_ENV} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} ${BRENVO_CCACHE})
elseif(BRENVO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${BRENVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${BRENVO_CCACHE})
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

add_compile_options(-Wall -Wextra)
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

# The clang sanitizer and fuzzing trees keep only the line tables of the
# debug information: their reports' stack traces still give file and line,
# and objects, links and the tree shrink to a fraction (variables and types
# are what a debugger needs; BRENVO_FULL_DEBUG_INFO keeps them).
option(BRENVO_FULL_DEBUG_INFO "Full debug information in the sanitizer and fuzzing trees too" OFF)
if((BRENVO_SANITIZE OR BRENVO_TSAN OR BRENVO_FUZZ) AND NOT BRENVO_FULL_DEBUG_INFO
   AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gline-tables-only>)
endif()

if(BRENVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(BRENVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The fuzz targets build in the same tree as the tests (one compile serves
# both): every library gets the fuzzer's coverage hooks, which the sanitizer
# runtime of the test programs answers; only the fuzz targets link libFuzzer.
if(BRENVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BRENVO_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(NOT BRENVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  add_custom_target(fuzzers)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
if(BRENVO_TESTS)
  find_package(GTest REQUIRED)
  add_custom_target(threaded_tests)
endif()

# Adds each listed sub-folder that has a CMakeLists.txt, so that folders can be
# added to the tree one at a time.
function(brenvo_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# brenvo_library(NAME [LIBS ...]): a static library of every *.cpp of the
# current folder; public include root is the repository top.
function(brenvo_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARG_LIBS})
endfunction()

# brenvo_tests(NAME [LIBS ...] [LABELS ...] [SHARDS N]): one GoogleTest
# executable of every tests/*.cpp of the current folder, registered with CTest
# as one test (a process per case costs more than the cases themselves), or as
# N tests that each run a share of the cases (GoogleTest sharding) when the
# binary is long enough to hold up a parallel run. The label "threads" marks a
# binary whose code runs threads: the test command also runs it under
# ThreadSanitizer (target threaded_tests).
function(brenvo_tests name)
  cmake_parse_arguments(ARG "" "SHARDS" "LIBS;LABELS" ${ARGN})
  if(NOT BRENVO_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  brenvo_test_paths(${name} BRENVO_TEST_DATA "${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  if("threads" IN_LIST ARG_LABELS)
    add_dependencies(threaded_tests ${name})
  endif()
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}.${shard} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}.${shard} PROPERTIES
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    if(ARG_LABELS)
      set_tests_properties(${name}.${shard} PROPERTIES LABELS "${ARG_LABELS}")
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
    set_property(TARGET ${target} APPEND PROPERTY BRENVO_TEST_PATH_LINES "#define ${macro} \"${value}\"")
  endwhile()
endfunction()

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
# benchmark that no longer compiles fails CI).
function(brenvo_benchmark name src)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
endfunction()
