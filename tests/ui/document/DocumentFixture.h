#pragma once

// Document windows over rigs cut from a photograph by tools/samplerig, in a document area, with
// the engine's HostCallbacks pointed at them.

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/ProjectFile.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"
#include "platform/folders.h"
#include "tests/ScratchFolder.h"
#include "tests/support/SampleRigRun.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/MyMDIArea.h"
#include "ui/document/PaintCanvas.h"
#include "ui/document/PanoScrollCanvas.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <set>

namespace doctest {

// Debian's plasma-workspace-wallpapers, installed by scripts/setup.
inline const QString photograph = QStringLiteral("/usr/share/wallpapers/Path/contents/images/1920x1200.jpg");

struct RigView
{
    QString path;
    double yaw = 0, pitch = 0, roll = 0;
};

struct Rig
{
    std::vector<RigView> views;
    double hfov = 0;
    double focal35 = 0;
    QList<QUrl> urls() const
    {
        QList<QUrl> list;
        for (const RigView& v : views) list << QUrl::fromLocalFile(v.path);
        return list;
    }
};

// One rig of 2 rows of 3 views, 320 x 240, 40 degrees wide, cut once for the test program.
inline const Rig& sampleRig()
{
    static ScratchFolder home;
    static Rig rig;
    if (rig.views.empty()) {
        const QString folder = QString::fromStdString(home.file("rig"));
        QDir().mkpath(folder);
        const auto file = norv::testsupport::runSampleRig(
            QStringLiteral(NORV_PROGRAM_DIR "/norv_sample_rig"), folder,
            {photograph, folder, "2", "3", "320", "240", "40", "7", "0", "0", "0"});
        rig.hfov = file.head.value(3).toDouble();
        rig.focal35 = file.head.value(5).toDouble();
        for (const QString& line : file.views) {
            const QStringList f = line.split(' ');
            rig.views.push_back({folder + "/" + f.value(0), f.value(1).toDouble(), f.value(2).toDouble(),
                                 f.value(3).toDouble()});
        }
    }
    return rig;
}

// The program's image plug-ins for the whole test program.
inline void ensureImagePlugins()
{
    static norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::imageIoRegistry = &registry;
}

// The engine's HostCallbacks with the document window slots, and the window host pointed at one
// document area, while the fixture lives.
class DocumentFixture : public ::testing::Test
{
protected:
    DocumentFixture() : previous(norv::hostCallbacks), table(*norv::hostCallbacks)
    {
        installDocumentHostSlots(table);
        norv::hostCallbacks = &table;
        documentWindowHost = DocumentWindowHost();
        documentWindowHost.currentWindow = [this] { return window; };
        documentWindowHost.windows = [this] { return window ? QList<MDIChildWin*>{window} : QList<MDIChildWin*>{}; };
        documentWindowHost.eventTarget = &events;
        documentWindowHost.setViewBoxIndex = [this](int index) { viewBoxIndex = index; };
        area.resize(900, 640);
        area.show();
    }
    ~DocumentFixture() override
    {
        if (window) delete window;
        documentWindowHost = DocumentWindowHost();
        norv::hostCallbacks = previous;
    }

    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo::exists(photograph)) << "scripts/setup installs plasma-workspace-wallpapers";
        ASSERT_EQ(sampleRig().views.size(), 6u);
        ensureImagePlugins();
        // The settings file's default size of the working copies (no settings file is read here).
        if (norv::appSettings.previewSize == 0) norv::appSettings.previewSize = 1000000;
        // Test processes run side by side over one temporary folder: the cache names carry the
        // process, as in the program.
        norv::appSettings.processId = platform::currentProcessId();
    }

    // A new window of the kind (2 multi-row, 0 single-row), shown in the area.
    MDIChildWin* open(int kind)
    {
        window = new MDIChildWin(&area, QStringLiteral("Rig"), kind);
        window->show();
        QApplication::processEvents();
        return window;
    }

    // The rig's images dropped on the window (as the canvas hands a drop over).
    void dropRig(int count = 6)
    {
        window->dropFiles(sampleRig().urls().mid(0, count));
        QApplication::processEvents();
    }

    // A multi-row window over the rig, aligned by the program (stage 5).
    MDIChildWin* placedMultiRow()
    {
        open(2);
        dropRig();
        auto& multi = dynamic_cast<norv::PanoramaMultiRow&>(*window->panorama());
        norv::PanoramaSettings& settings = window->document->settings;
        settings.focalLength = settings.configuredFocalLength = sampleRig().focal35;
        settings.focalMode = 2;
        EXPECT_EQ(multi.align(true, true, false, false), norv::alignOk) << multi.alignmentMessage;
        EXPECT_EQ(multi.placedImages.size(), 6u);
        window->editState()->enterMode(norv::EditModeNone, 0);
        window->setEditMode(norv::EditModeNone);
        // The views draw the images themselves rather than wait for the background blend.
        window->setPreviewMode(1);
        QApplication::processEvents();
        return window;
    }

    // The canvas as painted now.
    QImage paintedCanvas()
    {
        window->canvas->viewport()->repaint();
        return window->canvas->paintCanvas->backBuffer.copy();
    }

    static int distinctColours(const QImage& image)
    {
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
        return int(colours.size());
    }

    // Records the overview events sent to the main window.
    struct EventLog : QObject
    {
        bool event(QEvent* e) override
        {
            if (e->type() == QEvent::Type(OverviewEvents::update)) ++updates;
            if (e->type() == QEvent::Type(OverviewEvents::redraw)) ++redraws;
            if (onEvent) onEvent(int(e->type()));
            return QObject::event(e);
        }
        int updates = 0;
        int redraws = 0;
        std::function<void(int)> onEvent;
    };

    norv::HostCallbacks* previous;
    norv::HostCallbacks table;
    MyMDIArea area;
    MDIChildWin* window = nullptr;
    EventLog events;
    int viewBoxIndex = -1;
};

} // namespace doctest
