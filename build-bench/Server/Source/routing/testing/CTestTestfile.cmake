# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/Server/Source/routing/testing
# Build directory: /work/wt/routing-queues/build-bench/Server/Source/routing/testing
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
