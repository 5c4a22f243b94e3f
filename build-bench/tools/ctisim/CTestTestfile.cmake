# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/tools/ctisim
# Build directory: /work/wt/routing-queues/build-bench/tools/ctisim
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/routing-queues/build-bench/tools/ctisim/ctisim_tests[1]_include.cmake")
