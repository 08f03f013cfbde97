/*
 * Creates a QGuiApplication on demand unless one exists.
 */
#include "ViewTestSupport.h"

#include <QGuiApplication>

namespace norv::viewtest {

void ensureGuiApplication()
{
    if (QGuiApplication::instance()) return;
    // Static, since Qt needs argc and argv throughout the application's lifetime.
    static int argc = 1;
    static char name[] = "norv_view_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
}

} // namespace norv::viewtest
