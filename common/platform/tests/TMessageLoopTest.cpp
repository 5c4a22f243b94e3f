/*
 * Runs the message loop contract for TMessageLoop, with its death tests where NDEBUG is not set.
 */
#include "common/platform/TMessageLoop.h"
#include "common/platform/tests/MessageLoopContract.h"

using TPollLoop = ::testing::Types<common::TMessageLoop>;
INSTANTIATE_TYPED_TEST_SUITE_P(Poll, MessageLoopContract, TPollLoop);
#ifndef NDEBUG
INSTANTIATE_TYPED_TEST_SUITE_P(Poll, MessageLoopContractDeathTest, TPollLoop);
#endif
