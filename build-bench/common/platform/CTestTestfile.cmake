# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/common/platform
# Build directory: /work/wt/routing-queues/build-bench/common/platform
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/routing-queues/build-bench/common/platform/common_platform_tests[1]_include.cmake")
subdirs("cti")
