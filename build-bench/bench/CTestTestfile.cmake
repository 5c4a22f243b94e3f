# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/bench
# Build directory: /work/wt/routing-queues/build-bench/bench
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
