# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/common/protocol
# Build directory: /work/wt/routing-queues/build-bench/common/protocol
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/routing-queues/build-bench/common/protocol/common_protocol_tests[1]_include.cmake")
