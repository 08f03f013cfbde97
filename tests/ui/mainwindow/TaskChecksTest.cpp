#include "ui/mainwindow/TaskChecks.h"

#include "engine/project/PanoramaBase.h"
#include "engine/view/PanoDocument.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/mainwindow/MainWindowTesting.h"
#include "ui/QuillmereQT.h"

#include <gtest/gtest.h>

namespace {

const QString head =
    "Das bereits erstellte Panoramabild wird bei einer Änderung oder Neuberechnung verworfen!\n";

// The four discard texts by what would get lost; below stage 12 nothing but the result.
TEST(TaskChecks, DiscardTexts)
{
    const struct
    {
        int stage;
        bool hotspots, edits;
        QString tail;
    } rows[] = {
        {12, true, true, "Eingefügte Hotspots und Nachbearbeitungen gehen verloren.\nFortfahren?"},
        {12, true, false, "Eingefügte Hotspots gehen verloren.\nFortfahren?"},
        {12, false, true, "Nachbearbeitungen gehen verloren.\nFortfahren?"},
        {12, false, false, "Fortfahren?"},
        {10, true, true, "Fortfahren?"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(discardResultText(row.stage, row.hotspots, row.edits), head + row.tail);
}

// No stops the caller; Yes lets it go on. The question is a warning over the main window.
TEST(TaskChecks, ConfirmDiscardResult)
{
    norv::PanoDocument document(u"P", 1, 2, {});
    document.projectState.stage = 12;
    QuillmereQT window;
    {
        ModalAnswer no = ModalAnswer::clicking(QMessageBox::No);
        EXPECT_TRUE(confirmDiscardResult(&window, document.panorama.get()));
        EXPECT_EQ(no.title, QString("Hinweis"));
        EXPECT_EQ(no.text, head + "Fortfahren?");
        EXPECT_EQ(no.icon, QMessageBox::Warning);
        EXPECT_EQ(no.defaultButton, QMessageBox::Yes);
    }
    ModalAnswer yes = ModalAnswer::clicking(QMessageBox::Yes);
    EXPECT_FALSE(confirmDiscardResult(&window, document.panorama.get()));
    EXPECT_EQ(yes.count, 1);
}

// A focal length more than 10 % off the mean is found; a missing one switches the test off.
TEST(TaskChecks, DifferentFocalLengths)
{
    using F = std::vector<std::optional<double>>;
    EXPECT_EQ(firstDifferentFocalLength(F{24.0, 24.0, 27.0}), -1); // 27 / 25 = 1.08
    EXPECT_EQ(firstDifferentFocalLength(F{24.0, 24.0, 28.0}), 2);  // 28 / 25.33 = 1.105
    EXPECT_EQ(firstDifferentFocalLength(F{10.0, 20.0, 20.0}), 0);
    EXPECT_EQ(firstDifferentFocalLength(F{24.0, std::nullopt, 50.0}), -1);
    EXPECT_EQ(firstDifferentFocalLength(F{0.0, 0.0}), -1);
    EXPECT_EQ(firstDifferentFocalLength(F{}), -1);
}

} // namespace
