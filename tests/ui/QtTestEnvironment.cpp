#include <QApplication>

#include <gtest/gtest.h>

namespace {

// One application object for every test of this executable, created before the first test:
// headless, at the platform's own font DPI (tests that need another DPI run a process of their
// own with QT_FONT_DPI set).
class QtEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "norv_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
