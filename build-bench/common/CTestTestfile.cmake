# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/common
# Build directory: /work/wt/routing-queues/build-bench/common
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/routing-queues/build-bench/common/common_tests[1]_include.cmake")
subdirs("platform")
subdirs("sql")
subdirs("protocol")
