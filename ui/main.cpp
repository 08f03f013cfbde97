#include "engine/EngineStartup.h"
#include "ui/QuillmereQT.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QApplication app(argc, argv);
    // Numbers in files and logs are written in the "C" locale whatever the user's locale;
    // QApplication has just set LC_NUMERIC from the environment.
    std::setlocale(LC_NUMERIC, "C");

    norv::engineStartup();
    int result = 0;
    {
        QuillmereQT window;
        window.show();
        result = app.exec();
    }
    norv::engineShutdown();
    return result;
}
