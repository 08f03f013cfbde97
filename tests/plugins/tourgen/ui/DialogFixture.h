/*
 * Gives a test one object to build the dialog or its settings panel from. The constructor fills an
 * export record that points into the fixture's own buffers, attaches it to an export state, resets
 * that state and puts its lambdas into the global dialog hooks. Tests adjust record and state
 * before building the widget, queue answers before the click that asks, and afterwards read the
 * recorded messages. Hooks and geo flags are global, so only one fixture should live at a time.
 */
#pragma once

// A record, an export state and a user data folder for driving tourgen's export dialog and its
// settings panel headless. Every modal question goes to the fixture: message boxes are recorded
// and answered from a queue (default: the box's default button), file, colour and name prompts
// answer what the test puts in.

#include "plugins/tourgen/AppletExportState.h"
#include "plugins/tourgen/ui/DialogHooks.h"
#include "plugins/tourgen/ui/InteractiveSettingsWidget.h"

#include "platform/paths.h"
#include "tests/ScratchFolder.h"

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dialogtest {

struct Message
{
    QMessageBox::Icon icon;
    QString title, text;
};

// Globals, because the record takes a plain function pointer, which can capture nothing; a new
// fixture sets both back to true.
inline bool geoPosition = true;
inline bool geoHeading = true;
inline void fakeGeoFlags(void*, bool* position, bool* heading)
{
    *position = geoPosition;
    *heading = geoHeading;
}

struct Fixture
{
    ScratchFolder dir;
    // Ends in a slash, so a file name can be appended directly. The record keeps only its c_str()
    // pointer, so the string must not change after construction.
    std::u16string userData;
    char16_t output[appletPathCapacity] = {};
    char16_t result[appletPathCapacity] = {};
    void* hotspots[2] = {nullptr, nullptr};
    int oneHotspot = 0;
    AppletExportRecord record{};
    tourgen::AppletExportState state;

    std::vector<Message> messages;
    std::deque<QMessageBox::StandardButton> answers;
    // nextFileName answers both the open and the save chooser; left empty, it stands for a
    // cancelled one.
    QString nextFileName, nextName;
    QColor nextColour;

    explicit Fixture(bool sphere = true)
    {
        geoPosition = geoHeading = true;
        userData = platform::fromUtf8(dir.file("user/"));
        std::filesystem::create_directories(dir.file("user"));
        record.width = 10000;
        record.height = 5000;
        record.panMin = 0;
        // Without sphere the panorama covers 120 by 60 degrees and is no full turn, yet it still
        // counts as spherical.
        record.panMax = sphere ? 360 : 120;
        record.tiltMin = sphere ? -90 : -30;
        record.tiltMax = sphere ? 90 : 30;
        record.isFull360 = sphere ? 1 : 0;
        record.isSpherical = 1;
        record.outputPath = output;
        record.resultPath = result;
        record.userDataFolder = userData.c_str();
        record.geoFlags = fakeGeoFlags;
        record.jpegQuality = 80;
        record.pageWidthPx = 1024;
        record.pageHeightPx = 540;
        record.pageWidthPercent = 80;
        record.pageHeightVh = 80;
        record.pageFullWindow = 1;
        hotspots[0] = &oneHotspot;
        hotspots[1] = &oneHotspot + 1;
        record.hotspotList = hotspots;
        state.record = &record;
        resetAppletSettings(state);
        resetAppletView(state);
        state.panoramaWidth = record.width;
        state.panoramaHeight = record.height;

        tourgen::DialogHooks& h = tourgen::dialogHooks();
        h.message = [this](QMessageBox::Icon icon, QWidget*, const QString& title, const QString& text,
                           QMessageBox::StandardButtons, QMessageBox::StandardButton defaultButton) {
            messages.push_back({icon, title, text});
            if (answers.empty()) return defaultButton;
            const QMessageBox::StandardButton answer = answers.front();
            answers.pop_front();
            return answer;
        };
        h.saveFileName = [this](QWidget*, const QString&, const QString&, const QString&) {
            return nextFileName;
        };
        h.openFileName = [this](QWidget*, const QString&, const QString&, const QString&) {
            return nextFileName;
        };
        h.colour = [this](const QColor&, QWidget*, const QString&) { return nextColour; };
        h.textInput = [this](QWidget*, const QString&, const QString&, const QString&) { return nextName; };
    }
    // The hooks capture this; left in place, they would let a later dialog call into a destroyed
    // fixture.
    ~Fixture() { tourgen::restoreDefaultDialogHooks(); }
    // The record of a copy would still point into the buffers of the first fixture.
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    std::unique_ptr<InteractiveSettingsWidget> widget()
    {
        return std::make_unique<InteractiveSettingsWidget>(nullptr, nullptr, &state);
    }
    std::string presetFile(const std::string& name) const
    {
        return dir.file("user/appletSettings/" + name + ".ini");
    }
    // The path must be shorter than appletPathCapacity in UTF-16 units, to leave room for the
    // closing zero.
    void setOutput(const std::string& path)
    {
        const std::u16string p = platform::fromUtf8(path);
        std::copy(p.begin(), p.end(), output);
        output[p.size()] = 0;
    }
};

} // namespace dialogtest
