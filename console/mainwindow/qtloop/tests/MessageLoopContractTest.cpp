#include "console/mainwindow/qtloop/TQtMessageLoop.h"
#include "common/platform/tests/MessageLoopContract.h"

#include <QCoreApplication>

// The Qt-driven loop of the GUI thread keeps the contract of the poll() loop.
using TQtLoop = ::testing::Types<console::TQtMessageLoop>;
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, MessageLoopContract, TQtLoop);
#ifndef NDEBUG
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, MessageLoopContractDeathTest, TQtLoop);
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
