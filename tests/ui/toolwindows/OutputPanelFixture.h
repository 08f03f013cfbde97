#pragma once

// The tool window over a rendered multi-row document, with a preset folder of its own, and the
// answer to the save-preset dialog.

#include "../document/DocumentFixture.h"

#include "engine/blend/PreviewBlendJob.h"
#include "engine/host/Folders.h"
#include "ui/dialogs/hdr/SavePostProcessingDialog.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/DoubleSliderSpinBox.h"
#include "ui/widgets/DoubleClickSlider.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace doctest {

class OutputPanelFixture : public DocumentFixture
{
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        savedDataFolder = norv::userDataFolder;
        norv::userDataFolder = QString::fromStdString(data.path).toStdU16String();
        dialog.activeWindow = [this] { return window; };
    }
    void TearDown() override { norv::userDataFolder = savedDataFolder; }

    // A placed multi-row document with its result rendered, its view showing the result.
    void renderedMultiRow()
    {
        placedMultiRow();
        norv::PanoramaBase& panorama = *window->panorama();
        if (window->document->projectState.stage < 10)
            window->document->projectState.stage = 10;
        ASSERT_TRUE(panorama.createResultImage());
        ASSERT_TRUE(panorama.resultImage);
        window->recreateView();
        window->updateScrollRanges();
        window->zoomToFit();
        window->invalidateView(0);
        QApplication::processEvents();
    }

    // The canvas once the view shows its preview in full detail. A preview the background job
    // blends is shown at a coarse level first and refined a level at a time on the render pool,
    // each finished level repainting the view; what a paint shows before the last level depends
    // on how far the pool has got.
    QImage settledCanvas()
    {
        auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(window->panorama());
        if (multi && multi->previewJob)
        {
            const auto fullDetail = [job = multi->previewJob.get()] {
                norv::QMRenderer::PreviewRequest shown;
                return job->copyShown(shown, nullptr) && shown.level == 0;
            };
            EXPECT_TRUE(QTest::qWaitFor(fullDetail, 120000)) << "the preview never reached full detail";
        }
        return paintedCanvas();
    }

    // Enters the edit mode and shows the tool window for it, as the document window does.
    void enter(int mode)
    {
        window->editState()->enterMode(mode, 0);
        window->setEditMode(mode);
        dialog.setupForMode(mode, 1);
        dialog.show();
        QApplication::processEvents();
    }

    norv::PostProcessingSettings& pp() { return window->document->settings.postProcessing; }
    int& hdrMode() { return window->document->settings.hdrMode; }

    // Moves a control as the user does: through its slider.
    static void move(DoubleSliderSpinBox* control, int value)
    {
        control->sliderWidget()->setValue(value);
    }

    ScratchFolder data;
    std::u16string savedDataFolder;
    ToolboxDialog dialog{nullptr};
};

// Answers the next save-preset dialog: types the name, keeps only `categories` of the offered
// ones ticked, and clicks OK.
class PresetNameAnswer
{
public:
    PresetNameAnswer(QString name, int categories) : name_(std::move(name)), categories_(categories)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* d = qobject_cast<SavePostProcessingDialog*>(QApplication::activeModalWidget());
            if (!d)
                return;
            timer_.stop();
            offered = d->offeredMask();
            d->selectNoneButton->click();
            const std::pair<int, QCheckBox*> boxes[] = {
                {presetToneMapping, d->tonemappingBox}, {presetFusion, d->fusionBox}, {presetLight, d->lightBox},
                {presetColor, d->colorBox},             {presetClarity, d->clarityBox}, {presetCurves, d->curvesBox},
                {presetBalance, d->balanceBox}};
            for (const auto& [bit, box] : boxes)
                if (categories_ & bit)
                    box->setChecked(true);
            d->nameEdit->setText(name_);
            d->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        timer_.start(1);
    }
    int offered = -1;

private:
    QString name_;
    int categories_;
    QTimer timer_;
};

} // namespace doctest
