#pragma once

#include <QGuiApplication>

namespace norv {

// Fonts and text metrics need a GUI application object; the shared test main makes none, so the
// tests that draw text make one (offscreen) on first use and keep it for the run.
inline void ensureGuiApplication()
{
    if (QGuiApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "norv_view_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

} // namespace norv
