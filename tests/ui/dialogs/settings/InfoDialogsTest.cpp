/*
 * Checks the property dialogs for a panorama and for a single image by reading their two-column
 * tables back as "label|value" strings. A test builds a small project in memory, hands the
 * panorama dialog callbacks for the document and the output size, and shows it; the table is built
 * on showing, so the project has to be complete by then. The last two tests also fill in control
 * points and a render report, from which the quality rows are made. The final one compares those
 * rows with the layout's banner and the batch's JSON report for the same project.
 */
#include "ui/dialogs/settings/PanoInfoDialog.h"
#include "ui/dialogs/settings/PicInfoDialog.h"

#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/registration/LensDistortionFit.h"
#include "engine/project/multirow/QualityReport.h"
#include "engine/view/LayoutOverview.h"
#include "engine/view/LayoutTexts.h"
#include "tests/ui/imagemanager/TestProject.h"
#include "ui/shell/BatchQualityReport.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QStandardItemModel>

#include <array>

#include <gtest/gtest.h>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

using test::Project;
using test::sized;

// The filled rows of a table as "label|value".
QStringList rowsOf(const QStandardItemModel* model)
{
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QString label = model->index(r, 0).data().toString(),
                      value = model->index(r, 1).data().toString();
        // Rows blank in both cells are dropped, so a position in the result equals the model's row
        // only while no blank row comes before it. A heading without a value is kept as "label|".
        if (!label.isEmpty() || !value.isEmpty()) rows << label + "|" + value;
    }
    return rows;
}

// Every row of the dialog's table in sight without scrolling, its label and value whole, as far
// as the screen has room for the window.
testing::AssertionResult everyRowInSight(const PanoInfoDialog& d)
{
    // The viewport's rectangle and visualRect use the same coordinates, so a cell scrolled out or
    // cut at an edge is not contained in it.
    const QRect sight = d.treeView->viewport()->rect();
    const QSize room = d.screen()->availableGeometry().size();
    for (int row = 0; row < d.model->rowCount(); ++row)
        for (int column = 0; column < 2; ++column) {
            const QModelIndex index = d.model->index(row, column);
            const QRect cell = d.treeView->visualRect(index);
            // A cell can lie inside the viewport and still have its text shortened, hence the
            // comparison with the width its content asks for.
            const bool whole = sight.contains(cell) && cell.width() >= d.treeView->sizeHintForIndex(index).width();
            // A window that takes nine tenths of the screen in either direction is excused: with
            // 1000 pixels of available height, one 900 high may need to scroll.
            if (!whole && d.height() < room.height() * 9 / 10 && d.width() < room.width() * 9 / 10)
                return testing::AssertionFailure()
                       << "\"" << index.data().toString().toStdString() << "\" cut or out of sight in a window of "
                       << d.width() << "x" << d.height();
        }
    return testing::AssertionSuccess();
}

// Shows the project's properties for the given output size and returns their rows. The dialog is
// gone on return, so the rows are copied out as strings first.
QStringList shown(Project& project, int width, int height)
{
    PanoInfoDialog d;
    d.currentDocument = [&] { return &project.document; };
    d.outputSize = [=](norv::PanoDocument*, int* w, int* h) { *w = width, *h = height; };
    // The image rows print the working image's path, so it is copied from the loaded image. Each
    // entry therefore needs both images, or this dereferences null.
    for (norv::ImageEntry* e : project.images())
        e->workingImage->files.source.path = e->loadedImage->files.source.path;
    d.show();
    EXPECT_TRUE(everyRowInSight(d));
    return rowsOf(d.model);
}

void giveLens(norv::ImageEntry* entry)
{
    // Two different lens centres let the expected row tell which one is shown: it holds 0.0100 and
    // -0.0200, the landscape pair.
    const double portrait[2] = {0.5, 0.25}, landscape[2] = {0.01, -0.02};
    entry->params.distortion =
        norv::QMRegistration::makeLensDistortion(0.1, 0.2, 0.3, 0.4, portrait, landscape, 1, false, 600, 400);
    // A correction with nothing set in it, for which the vignetting row still shows dashes.
    entry->params.colourCorrection = std::make_unique<norv::ColourCorrection>();
}

} // namespace

// The rows by project kind and stage.
TEST(PanoInfoDialog, RowsByKindAndStage)
{
    Project unfinished(2, {sized(600, 400), sized(600, 400), sized(600, 400)});
    // Stage 10 counts as unfinished, so size, pixel count and file size show dashes although an
    // output size of 3000 x 1500 is supplied. The finished projects below use stage 12.
    unfinished.panorama()->state->stage = 10;
    // Without a colour context the table has no profile row.
    unfinished.panorama()->colourContext.reset();
    unfinished.document.settings.focalLength = 24;
    // Two of the three images are placed, which gives "2/3", while the file names of all three are
    // still listed.
    unfinished.multiRow()->placedImages = {unfinished.images()[0], unfinished.images()[2]};
    giveLens(unfinished.images()[0]);
    EXPECT_EQ(
        shown(unfinished, 3000, 1500),
        (QStringList{"Panorama fertiggestellt|nein", "Größe (Pixel)|-", "Anzahl Pixel|-",
                     "Dateigröße unkomprimiert|-", "Brennweite|24.00 mm",
                     "Objektiv-Parameter [a,b,c,d,x,y]|[0.1000, 0.2000, 0.3000, 0.4000, 0.0100, -0.0200]",
                     "Vignettierungsparameter [v1,v2,v3]|[-,-,-]", "Verwendete Bilder|2/3",
                     "Dateinamen Einzelbilder|", "  Bild 1|/photos/IMG_1000.jpg",
                     "  Bild 2|/photos/IMG_1001.jpg", "  Bild 3|/photos/IMG_1002.jpg"}));

    Project finished(2, {});
    finished.panorama()->state->stage = 12;
    // The angles are the spans of this extent: 360 - 0 horizontally and 30 - (-60) = 90
    // vertically.
    finished.multiRow()->extent = {0, 360, -60, 30};
    finished.document.settings.multiRowCylindrical = 1;
    const QStringList rows = shown(finished, 3000, 1500);
    // 3000 * 1500 are 4.5 million pixels; at 3 bytes each that makes 13,500,000 bytes, or 12.87 MB
    // of 1,048,576 bytes.
    EXPECT_EQ(rows.mid(0, 8),
              (QStringList{"Panorama fertiggestellt|ja", "Größe (Pixel)|3000x1500", "Anzahl Pixel|4.50 Mio",
                           "Dateigröße unkomprimiert|12.87 MB", "Brennweite|0.00 mm",
                           "Horizontaler Bildwinkel (HFOV)|360.00°", "Vertikaler Bildwinkel (VFOV)|90.00°",
                           "Bereich vertikales Sichtfeld|-60.00 bis 30.00°"}));
    EXPECT_EQ(rows.mid(8, 6), (QStringList{"Objektiv-Parameter [a,b,c,d,x,y]|[-,-,-,-,-,-]",
                                           "Vignettierungsparameter [v1,v2,v3]|[-,-,-]",
                                           "Verwendete Bilder|0/0", "Input-Farbtiefe|8 Bit/Kanal (integer)",
                                           "Projektion|Zylindrisch", "Seitenverhältnis|2.00:1.0"}));
    // Only the label is compared here, so the profile's name is left open.
    EXPECT_TRUE(rows[14].startsWith("Input-Farbprofil|"));
    EXPECT_EQ(rows.last(), "Dateinamen Einzelbilder|");

    Project flat(1, {sized(600, 400), sized(600, 400)});
    flat.panorama()->state->stage = 12;
    // The whole list is compared, so a lens or colour depth row, which this kind does not have,
    // would fail too. The used images are a plain count instead of a fraction, and the upright
    // format puts the 1.0 first in the ratio.
    EXPECT_EQ(
        shown(flat, 1500, 3000),
        (QStringList{"Panorama fertiggestellt|ja", "Größe (Pixel)|1500x3000", "Anzahl Pixel|4.50 Mio",
                     "Dateigröße unkomprimiert|12.87 MB", "Brennweite|-", "Horizontaler Bildwinkel (HFOV)|-",
                     "Vertikaler Bildwinkel (VFOV)|-", "Bereich vertikales Sichtfeld|-",
                     "Verwendete Bilder|2", "Projektion|-", "Seitenverhältnis|1.0:2.00",
                     "Input-Farbprofil|sRGB (eingebaut)", "Dateinamen Einzelbilder|",
                     "  Bild 1|/photos/IMG_1000.jpg", "  Bild 2|/photos/IMG_1001.jpg"}));

    Project circle(0, {sized(600, 400), sized(600, 400), sized(600, 400)});
    circle.document.settings.fullCircle = true;
    circle.document.settings.spherical = true;
    const QStringList circleRows = shown(circle, 2000, 2000);
    EXPECT_TRUE(circleRows.contains("Verwendete Bilder|2")); // the last is the wrap-around copy
    EXPECT_TRUE(circleRows.contains("Projektion|Sphärisch"));
    // Equal sides are written as 1:1, without the decimals that other ratios carry.
    EXPECT_TRUE(circleRows.contains("Seitenverhältnis|1:1"));
}

TEST(PanoInfoDialog, CountAndSizeThresholds)
{
    // Pixel counts are written out up to 999999 and in millions from 1,000,000 on. The sizes
    // assume 3 bytes a pixel: 349525 pixels are 1,048,575 bytes, just under a megabyte, and so
    // appear as 1024.00 kB, while 524288 pixels make exactly 1.50 MB.
    const struct
    {
        int width, height;
        const char* pixels;
        const char* bytes;
    } cases[] = {
        {999999, 1, "999999", "2.86 MB"},
        {349525, 1, "349525", "1024.00 kB"},
        {1000, 1000, "1.00 Mio", "2.86 MB"},
        {512, 1024, "524288", "1.50 MB"},
        {1, 1, "1", "0.00 kB"},
    };
    Project project(0, {sized(600, 400)});
    for (const auto& c : cases) {
        const QStringList rows = shown(project, c.width, c.height);
        EXPECT_EQ(rows[2], QString("Anzahl Pixel|") + c.pixels);
        EXPECT_EQ(rows[3], QString("Dateigröße unkomprimiert|") + c.bytes);
    }
    // Exactly 1,048,576 bytes (a 256 x 256 float result) is still counted in kB.
    project.panorama()->resultImage =
        std::make_unique<norv::QMRenderer::StreamImage>(256, 256, norv::PixelType::RgbaFloat);
    // The result image's own pixel type now decides the size: 256 * 256 * 16 bytes. At 3 bytes a
    // pixel the row would read 192.00 kB.
    EXPECT_EQ(shown(project, 256, 256)[3], "Dateigröße unkomprimiert|1024.00 kB");
}

TEST(PanoInfoDialog, ClipboardTextAndNoDocument)
{
    Project project(2, {sized(600, 400)});
    project.panorama()->state->stage = 12;
    project.panorama()->projectName = u"Neues Panorama 1";
    project.images()[0]->workingImage->files.source.path = u"/photos/IMG_1000.jpg";
    PanoInfoDialog d;
    d.currentDocument = [&] { return &project.document; };
    d.outputSize = [](norv::PanoDocument*, int* w, int* h) { *w = 100, *h = 50; };
    d.show();
    d.ClipboardButton->click();
    const QString text = QGuiApplication::clipboard()->text();
    // The text starts with the project's name and an empty line, then has one "label: value" line
    // per row, each ended by CR and LF as the clipboard text uses them.
    EXPECT_TRUE(text.startsWith(
        "Name: Neues Panorama 1\r\n\r\nPanorama fertiggestellt: ja\r\nGröße (Pixel): 100x50\r\n"));
    // The heading has no value but keeps its colon and space, so the line ends in a blank.
    EXPECT_TRUE(text.endsWith("Dateinamen Einzelbilder: \r\n  Bild 1: /photos/IMG_1000.jpg\r\n"));
    project.panorama()->projectName.clear();
    // The text is put together on each call, so clearing the name takes effect without showing the
    // dialog again, and the name line goes together with its empty line.
    EXPECT_TRUE(d.clipboardText().startsWith("Panorama fertiggestellt"));

    PanoInfoDialog none;
    // Without a document, show() must leave the dialog hidden and must not create a model, so code
    // that reads the model has to allow for null.
    none.currentDocument = [] { return nullptr; };
    none.show();
    EXPECT_FALSE(none.isVisible());
    EXPECT_EQ(none.model, nullptr);
}

TEST(PicInfoDialog, RowsByImage)
{
    Project project(2, {sized(600, 400)});
    norv::ImageEntry* entry = project.images()[0];
    entry->workingImage->files.source.path = u"/photos/IMG_1000.jpg";
    auto exif = std::make_shared<norv::ExifInfo>();
    const std::int32_t none[6] = {};
    // The byte E9 is an e with acute accent in Latin-1, and the row expected below shows that the
    // tag's text is read that way.
    exif->setTag(271, "Make", "Kamerahersteller \xe9", none);
    exif->setTag(272, "Model", "Modell", none);
    entry->metadata.exif = exif;
    project.panorama()->colourContext.reset();

    PicInfoDialog d;
    d.entry = entry;
    d.panorama = project.panorama();
    d.show();
    EXPECT_EQ(rowsOf(d.model), (QStringList{"Dateiname|/photos/IMG_1000.jpg", "Dateityp|n\\a",
                                            "Bildgröße|600x400 Pixel", "Farbtiefe|8 Bit/Kanal (integer)",
                                            "EXIF Daten|", "Make|Kamerahersteller \u00e9", "Model|Modell"}));
    // Row 4 is the heading of the EXIF rows, set apart from them by its bold font.
    EXPECT_TRUE(d.model->item(4, 0)->font().bold());
    d.hide();

    // With colour management the profile row comes first; a float image is in the HDR space.
    project.panorama()->colourContext = std::make_unique<norv::ColourContext>();
    // The working image is still 600 x 400, so the 40x30 expected below shows that size and depth
    // are taken from the loaded image.
    entry->loadedImage = std::make_unique<norv::PanoImage>(40, 30, norv::PixelType::RgbaHalf);
    // Without EXIF data the heading must go as well, not just the rows under it.
    entry->metadata.exif.reset();
    // Showing the dialog again after hiding it rebuilds the table from the changed entry.
    d.show();
    EXPECT_EQ(rowsOf(d.model),
              (QStringList{"Dateiname|/photos/IMG_1000.jpg", "Dateityp|n\\a", "Bildgröße|40x30 Pixel",
                           "Farbtiefe|16 Bit/Kanal (float)", "Farbprofil|Internes HDR-Profil"}));
    d.hide();
    entry->loadedImage = std::make_unique<norv::PanoImage>(40, 30, norv::PixelType::Rgba16);
    d.show();
    EXPECT_EQ(d.model->index(3, 1).data().toString(), "16 Bit/Kanal (integer)");
    EXPECT_EQ(d.model->index(4, 0).data().toString(), "Farbprofil");
    d.hide();

    PicInfoDialog empty;
    // With no entry set there is nothing to list, and the dialog stays hidden.
    empty.show();
    EXPECT_FALSE(empty.isVisible());
}

// The alignment's quality after the images: each linked pair's fit, measured from its points under
// the images' parameters (both shots look the same way here, so a point is off by what its two
// positions differ), beside its overlap's likeness from the last render, and each seam; a pair
// over a limit is marked weak in red.
TEST(PanoInfoDialog, AlignmentQualityRows)
{
    Project project(2, {sized(600, 400), sized(600, 400), sized(600, 400)});
    project.panorama()->state->stage = 12;
    norv::PanoramaMultiRow& m = *project.multiRow();
    m.placedImages = project.images();
    // Adds a linked pair between two images given by index. Each point lists its x and y in the
    // first image and then in the second.
    const auto link = [&](int a, int b, std::vector<std::array<double, 4>> points) {
        auto pair = std::make_unique<norv::ImagePair>();
        pair->imageA = a, pair->imageB = b;
        pair->sizeA[0] = pair->sizeB[0] = 600, pair->sizeA[1] = pair->sizeB[1] = 400;
        for (const auto& p : points) {
            norv::ControlPoint c;
            c.xA = p[0], c.yA = p[1], c.xB = p[2], c.yB = p[3];
            pair->points.push_back(c);
        }
        m.matchGraph.pairs.push_back(std::move(pair));
    };
    // The first point fits and the second is off by 10 px in y, so the RMS is sqrt((0 + 100) / 2)
    // = 7.07 and the maximum 10.
    link(0, 1, {{100, 100, 100, 100}, {300, 200, 300, 210}});
    link(1, 2, {{50, 60, 50, 60}});
    auto report = std::make_shared<norv::QualityReport>();
    // Only the pair of images 1 and 2 has a measured overlap, so only its row gains the SSIM and
    // PSNR part.
    report->overlaps = {{1, 2, 5000, 0.95, 33.0}};
    norv::SeamQuality seam;
    // Image indices count from 0 but are shown from 1, so image 1 appears as "Bild 2"; the ghost
    // share 0.12 is shown as 12.0 %.
    seam.seam = 1, seam.images = {1}, seam.cost = 0.05, seam.ghostShare = 0.12;
    report->seams = {seam};
    m.renderQuality = report;

    PanoInfoDialog d;
    d.currentDocument = [&] { return &project.document; };
    d.outputSize = [](norv::PanoDocument*, int* w, int* h) { *w = 3000, *h = 1500; };
    d.show();
    const QStringList rows = rowsOf(d.model);
    const int header = int(rows.indexOf("Ausrichtungsqualität|"));
    // indexOf returns -1 for a missing heading, and the lines below would then compare the wrong
    // rows, so the test stops here.
    ASSERT_GT(header, 0) << rows.join("\n").toStdString();
    EXPECT_EQ(rows.mid(header + 1),
              (QStringList{"  Bild 1 - Bild 2|2 Kontrollpunkte, RMS 7.07 px, max. 10.00 px (schwach)",
                           "  Bild 2 - Bild 3|1 Kontrollpunkte, RMS 0.00 px, max. 0.00 px; SSIM 0.950, PSNR 33.0 dB",
                           "  Naht 1 (Bild 2)|Kosten 0.050, Geisterbildanteil 12.0 %"}));
    // The list position serves as the model's row, which holds as long as no blank row comes
    // before the heading.
    EXPECT_EQ(d.model->item(header + 1, 1)->foreground().color(), QColor(Qt::red));
    EXPECT_NE(d.model->item(header + 2, 1)->foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(d.model->item(header, 0)->font().bold());
    EXPECT_TRUE(everyRowInSight(d));
}

// One verdict: the layout's banner, the properties and the batch's report of one project give the
// same word, from the pairs the properties mark weak and what the last render found. Points that
// fit to a fifth of a percent over the component rate "Sehr gut" alone; a pair whose points miss
// by 10 px, or a doubled object in the render, keeps any of the three from saying so, and how
// far below it goes follows how many of the seams are weak or hold an object.
TEST(PanoInfoDialog, BannerPropertiesAndReportGiveOneVerdict)
{
    struct Case
    {
        const char* name;
        int weakPairs;   // of three, each with a point 10 px off
        int doubled;     // doubled objects the render found
        const char* word; // what all three say
        const char* grade;
    };
    // The first three cases raise the number of weak pairs and the others the number of doubled
    // objects, so each influence on the verdict is seen alone.
    for (const Case& c : {Case{"clean", 0, 0, "Sehr gut", "very_good"}, Case{"one weak", 1, 0, "Gut", "good"},
                          Case{"most weak", 2, 0, "Relativ gut", "fairly_good"},
                          Case{"a doubled object", 0, 1, "Relativ gut", "fairly_good"},
                          Case{"an object at every seam", 0, 3, "Nicht gut", "not_good"},
                          Case{"two objects at every seam", 0, 6, "Schlecht", "bad"}}) {
        SCOPED_TRACE(c.name);
        Project project(2, {sized(600, 400), sized(600, 400), sized(600, 400), sized(600, 400)});
        project.panorama()->state->stage = 12;
        norv::PanoramaMultiRow& m = *project.multiRow();
        m.placedImages = project.images();
        norv::ControlPointSet component;
        // Four images in a chain give three pairs, the number the weak pairs and findings are
        // weighed against.
        for (int a = 0; a < 3; ++a) {
            auto pair = std::make_unique<norv::ImagePair>();
            pair->imageA = a, pair->imageB = a + 1;
            pair->sizeA[0] = pair->sizeB[0] = 600, pair->sizeA[1] = pair->sizeB[1] = 400;
            for (const double x : {100.0, 300.0, 500.0}) {
                norv::ControlPoint p;
                p.xA = p.xB = x, p.yA = p.yB = 200;
                // Only the middle of the three points is moved, and only in the first weakPairs
                // pairs: with 2, pairs 0 and 1 miss by 10 px and pair 2 fits exactly.
                if (a < c.weakPairs && x == 300.0) p.yB += 10;
                pair->points.push_back(p);
            }
            // The component keeps a plain pointer to a pair that the match graph owns. It has to
            // be taken before the move empties the unique_ptr, and stays valid because the pair
            // itself does not move when the vector grows.
            component.pairs.push_back(pair.get());
            m.matchGraph.pairs.push_back(std::move(pair));
        }
        // The component's own figure stays at 0.2 in every case, so a lower grade cannot come from
        // it; the JSON report returns it as the deviation in percent.
        component.rms = 0.2;
        m.matchGraph.components = {component};
        auto report = std::make_shared<norv::QualityReport>();
        // The findings are identical, so the cases differ in their number alone: one is fairly
        // good, three not good, six bad.
        for (int k = 0; k < c.doubled; ++k) {
            norv::QualityFinding f;
            f.kind = norv::QualityFinding::Kind::doubledObject;
            f.images = {0, 1}, f.box = {10, 10, 40, 60}, f.places = {{10, 10, 20, 60}, {30, 10, 40, 60}};
            report->findings.push_back(f);
        }
        // Set even when there are no findings, so the clean case has a report that found nothing
        // rather than no report.
        m.renderQuality = report;

        norv::LayoutOverview overview(nullptr, 1.0);
        const QString banner = overview.qualityText(&m);
        // The word is compared together with the colon before it, because "Gut" alone could also
        // be the end of a longer verdict.
        EXPECT_TRUE(banner.endsWith(QStringLiteral(": ") + c.word)) << banner.toStdString();
        // Green only for what all three call very good.
        EXPECT_EQ(norv::LayoutOverview::qualityColour(&m) == 0x00FF00u, std::string(c.grade) == "very_good");

        PanoInfoDialog d;
        d.currentDocument = [&] { return &project.document; };
        d.outputSize = [](norv::PanoDocument*, int* w, int* h) { *w = 3000, *h = 1500; };
        d.show();
        const QStringList rows = rowsOf(d.model);
        EXPECT_TRUE(rows.contains(QStringLiteral("  Qualität der Übereinstimmung|") + c.word)) << rows.join("\n").toStdString();
        // Counts the rows that end in the weak mark. No overlap likeness is given in this test, so
        // nothing follows the mark in a pair's row.
        EXPECT_EQ(int(std::count_if(rows.begin(), rows.end(), [](const QString& r) { return r.endsWith(" (schwach)"); })),
                  c.weakPairs);

        const QJsonObject entry =
            QJsonDocument::fromJson(QByteArray::fromStdString(panoramaQualityJson(m, u"pano"))).object();
        const QJsonObject verdict = entry.value("verdict").toObject();
        EXPECT_EQ(verdict.value("grade").toString().toStdString(), c.grade);
        // The verdict's number of weak pairs must match the length of the list in the same entry,
        // and the next check ties both to what the case set up.
        EXPECT_EQ(verdict.value("weak_pairs").toInt(), entry.value("weak_pairs").toArray().size());
        EXPECT_EQ(verdict.value("weak_pairs").toInt(), c.weakPairs);
        EXPECT_EQ(verdict.value("pairs").toInt(), 3);
        EXPECT_DOUBLE_EQ(verdict.value("deviation_percent").toDouble(), 0.2);
    }
}
