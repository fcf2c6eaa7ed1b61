#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char* argv[]) {
    // Qt's own dialogs, so that tests can find and answer them.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
