if(EXISTS "/work/wt/routing-queues/build-bench/Server/Source/database/postgres/server_database_postgres_tests")
  if(NOT EXISTS "/work/wt/routing-queues/build-bench/Server/Source/database/postgres/server_database_postgres_tests[1]_tests.cmake" OR
     NOT "/work/wt/routing-queues/build-bench/Server/Source/database/postgres/server_database_postgres_tests[1]_tests.cmake" IS_NEWER_THAN "/work/wt/routing-queues/build-bench/Server/Source/database/postgres/server_database_postgres_tests" OR
     NOT "/work/wt/routing-queues/build-bench/Server/Source/database/postgres/server_database_postgres_tests[1]_tests.cmake" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
    include("/usr/share/cmake-3.25/Modules/GoogleTestAddTests.cmake")
    gtest_discover_tests_impl(
      TEST_EXECUTABLE [==[/work/wt/routing-queues/build-bench/Server/Source/database/postgres/server_database_postgres_tests]==]
      TEST_EXECUTOR [==[]==]
      TEST_WORKING_DIR [==[/work/wt/routing-queues/build-bench/Server/Source/database/postgres]==]
      TEST_EXTRA_ARGS [==[]==]
      TEST_PROPERTIES [==[LABELS;postgres]==]
      TEST_PREFIX [==[]==]
      TEST_SUFFIX [==[]==]
      TEST_FILTER [==[]==]
      NO_PRETTY_TYPES [==[FALSE]==]
      NO_PRETTY_VALUES [==[FALSE]==]
      TEST_LIST [==[server_database_postgres_tests_TESTS]==]
      CTEST_FILE [==[/work/wt/routing-queues/build-bench/Server/Source/database/postgres/server_database_postgres_tests[1]_tests.cmake]==]
      TEST_DISCOVERY_TIMEOUT [==[60]==]
      TEST_XML_OUTPUT_DIR [==[]==]
    )
  endif()
  include("/work/wt/routing-queues/build-bench/Server/Source/database/postgres/server_database_postgres_tests[1]_tests.cmake")
else()
  add_test(server_database_postgres_tests_NOT_BUILT server_database_postgres_tests_NOT_BUILT)
endif()
