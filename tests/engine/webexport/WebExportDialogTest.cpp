// The export dialog shown by the real tourgen module over a program window, as the menu command
// will show it: driven like a user would (found as the active modal window, filled, saved), then
// the export written and, where Chromium is installed, opened in the browser.
#include "engine/webexport/WebExportHost.h"

#include "engine/host/Folders.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/paths.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/webexport/TourParams.h"
#include "tests/support/RequiredReference.h"
#include "tests/ui/ModalAnswer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace norv;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;

// Fills the export dialog once it is the active modal window, then saves it.
class DialogDriver
{
public:
    // The timer runs before the dialog exists, so a driver must be constructed before the call
    // that opens it: that call returns only once the dialog is closed, and the ticks arrive
    // through the dialog's own event loop.
    DialogDriver()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Ticks that find no modal window, or one with another object name, do nothing and
            // leave the timer running, so the next tick looks again.
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != QLatin1String("MainDlg")) return;
            // Stopped before the dialog is touched, so a tick delivered while the widgets are
            // being changed cannot fill it a second time; shown therefore ends at 1 for one
            // dialog.
            timer_.stop();
            ++shown;
            title = dialog->windowTitle();
            dialog->findChild<QListWidget*>("catList")->setCurrentRow(0);
            dialog->findChild<QLineEdit*>("titleEdit")->setText(QString::fromUtf8("Blick über den See"));
            dialog->findChild<QListWidget*>("catList")->setCurrentRow(3);
            dialog->findChild<QComboBox*>("designBox")->setCurrentIndex(2);
            dialog->findChild<QListWidget*>("catList")->setCurrentRow(6);
            dialog->findChild<QGroupBox*>("autoPlayBox")->setChecked(true);
            // Clicking the real button takes the dialog's own save path and lets the waiting
            // export call return.
            dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save)->click();
        });
        timer_.start(1);
    }
    int shown = 0;
    QString title;

private:
    QTimer timer_;
};

// The first channel rises with x and the third with y, while the second stays at 128. At width
// 1200, x = 600 gives 600 * 255 / 1200 = 127 and the last column 254, so the values always fit in
// a byte.
std::unique_ptr<StreamImage> greyPanorama(int width, int height)
{
    auto image = std::make_unique<StreamImage>(width, height, PixelType::Rgba8, false);
    for (int y = 0; y < height; ++y) {
        // The pin lasts for one pass of the loop, so px must not be used beyond it.
        RowPin row(*image, y, false, currentWorkerIndex());
        auto* px = row.as<PixelRgba8>();
        for (int x = 0; x < width; ++x)
            px[x] = {std::uint8_t(x * 255 / width), 128, std::uint8_t(y * 255 / height), 0};
    }
    return image;
}

// Returns what the command writes to standard output, or an empty string if it cannot be started.
// The exit status is dropped, so callers have to judge by the text.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

TEST(WebExportDialog, SettingsChosenInTheDialogReachTheTour)
{
    ScratchFolder dir;
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    userDataFolder = platform::fromUtf8(dir.file("user/"));
    std::filesystem::create_directories(dir.file("user"));
    QWidget window;
    webExportUiHooks.mainWindow = &window;

    PanoramaSettings settings;
    WebExportDocument document;
    document.settings = &settings;
    const auto image = greyPanorama(1200, 600);
    const std::string page = dir.file("tour.html");

    DialogDriver driver;
    // The false asks for the dialog; true would prepare the export without one.
    const std::u16string chosen = configureInteractiveExport(document, image->width(), image->height(), false,
                                                             platform::fromUtf8(page));
    // Cleared before the first ASSERT, which returns from the test on failure and would leave the
    // hook pointing at a destroyed window.
    webExportUiHooks.mainWindow = nullptr;
    ASSERT_EQ(driver.shown, 1);
    EXPECT_EQ(driver.title, "Interaktives HTML5-Panorama/Zoom-Bild speichern...");
    EXPECT_EQ(platform::toUtf8(chosen), page);
    EXPECT_FALSE(settings.exportSettingsBlob.empty()); // the project keeps what the dialog stored

    // Must exist before the export runs, because the question about opening the page comes up
    // during that call.
    ModalAnswer openPage = ModalAnswer::clicking(QMessageBox::No);
    ASSERT_EQ(runInteractiveExport(image.get(), document, 1, true), 0);
    EXPECT_EQ(openPage.count, 1);

    const QJsonObject viewer = readParams(dir.file("tour.js"));
    const QJsonObject node = viewer["node"].toObject();
    EXPECT_EQ(node["textbox"].toArray()[0].toObject()["text"].toString(),
              QString::fromUtf8("Blick über den See"));
    EXPECT_EQ(node["autoplay"].toObject()["status"].toString(), "on");
    // This looks for a string in the exported file, not for the dialog widget of the same name.
    EXPECT_NE(readBytes(dir.file("tour_controls.js")).find("buttonBox"), std::string::npos);
    EXPECT_NE(readBytes(page).find("<title>Blick über den See</title>"), std::string::npos);

    // The checks above have already run, so a machine without the browser skips only the rest.
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        NORV_SKIP_WITHOUT_REFERENCE() << "chromium is not installed";
    const std::string dom =
        run("chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
            "--disable-background-networking --disable-component-update --disable-sync --user-data-dir='" +
            dir.file("profile") +
            "' --virtual-time-budget=60000 --window-size=1280,720 --dump-dom "
            "'file://" +
            page + "#check=all' 2>/dev/null");
    // The viewer loads the tour with its skin file (its self-check then replaces the page title).
    const std::size_t report = dom.find("id=\"quilloViewerReport\"");
    // Has to stop the test here: with npos as the start, the substr in the next check's message
    // would throw.
    ASSERT_NE(report, std::string::npos) << dom.substr(0, 2000);
    EXPECT_NE(dom.find("{\"ok\":true", report), std::string::npos) << dom.substr(report, 2000);
    EXPECT_NE(dom.find("{\"src\":\"tour_controls.js\",\"ok\":true", report), std::string::npos);
}

} // namespace
