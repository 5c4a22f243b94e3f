# CMake generated Testfile for 
# Source directory: /work/wt/routing-queues/Server/Source/model
# Build directory: /work/wt/routing-queues/build-bench/Server/Source/model
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/routing-queues/build-bench/Server/Source/model/server_model_tests[1]_include.cmake")
