# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/console
# Build directory: /work/wt/routing-queues/build-bench/console
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
