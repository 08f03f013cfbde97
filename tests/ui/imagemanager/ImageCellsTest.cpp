/*
 * Checks the HTML that image and group cells show, without building any widget. Each test sets up
 * a small project, collects the values of an image or a group from it, and passes them to the
 * functions that build the cells. Collecting and formatting are separate steps, so a project has
 * to be in its final state before its values are collected. Exact comparisons pin the whole markup
 * where other code relies on it; elsewhere the tests look for single links or words.
 */
#include "tests/ui/imagemanager/TestProject.h"
#include "ui/imagemanager/ImageCells.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

using test::ImagePlan;
using test::Project;

namespace {

// Expected strings use the function's own result, so a different colour for the right-hand column
// needs no change in them.
const QString R = rightColourAttribute();

// Values and state belong together: one call fills both, and the alignment and exposure cells need
// the pair.
struct Collected
{
    ImageValues values;
    ImageRowState state;
};

Collected collect(Project& project, int index)
{
    Collected c;
    collectImageValues(project.panorama(), index, c.values, c.state);
    return c;
}

} // namespace

TEST(ImageCells, ToolTipOfAnImageIsTheExactHtml)
{
    // The arguments are exposure time, aperture, ISO, date, width and height. No focal length is
    // among them, which is why the tool tip expects a dash there.
    Project project(2, {test::withExif("1/250", "8/1", 200, "2024:06:01 12:30:00", 6000, 4000)});
    const Collected c = collect(project, 0);
    // The short date format depends on the machine's locale, so the expected text is made with the
    // same locale and not spelled out.
    const QString date = QLocale::system().toString(QDateTime::fromString("2024:06:01 12:30:00", "yyyy:MM:dd HH:mm:ss"),
                                                    QLocale::ShortFormat);
    // The width %1 and the mark \vth\v must still be in the text, because the tree item replaces
    // them when it has a thumbnail.
    EXPECT_EQ(imageToolTipHtml(c.values),
              "<table cellspacing=\"6\"><tr><td width=\"%1\" valign=\"middle\">\vth\v</td><td valign=\"top\">"
              "<nobr>Name: IMG_1000.jpg</nobr><br/>"
              "<nobr>Brennweite: -</nobr><br/>"
              "<nobr>Belichtung: 1/250 s bei f / 8</nobr><br/>"
              "<nobr>ISO: 200</nobr><br/>"
              "<nobr>Abmessungen: 6000 x 4000 Pixel </nobr><br/>"
              "<nobr>Farbtiefe: 8 Bit/Kanal (integer)</nobr><br/>"
              "<nobr>Aufnahmedatum: " +
                  date + "</nobr></td></tr></table>");
    EXPECT_EQ(fileCellHtml(c.values), "<table><tr><td align=\"right\"" + leftColourAttribute() + ">Name &nbsp;</td><td" +
                                          R + ">IMG_1000.jpg</td></tr><tr><td align=\"right\"" + leftColourAttribute() +
                                          ">Aufnahmedatum &nbsp;</td><td" + R + ">" + date + "</td></tr></table>");
    EXPECT_EQ(leftColourAttribute(), QString(" style=\"color: \vlc\v\""));
    // Each \v is one character, so the mark \vlc\v has four. With the 15 characters before it and
    // the closing quote after it that makes 20.
    EXPECT_EQ(leftColourAttribute().size(), 20);
}

TEST(ImageCells, ExposureTextsForEachStateOfTheExifData)
{
    // One EXIF state with the three texts it must produce. Tool tip and properties cell are kept
    // apart because the cell sets the f of the aperture in italics.
    struct Case
    {
        const char* name;
        ImagePlan plan;
        QString toolTip;    // the exposure line of the tool tip
        QString properties; // the exposure value of the properties cell
        QString iso;
    };
    ImagePlan none;
    none.withExif = false;
    // The rational "8/1" is shown as 8. An empty time or aperture drops its part together with the
    // joining words, and an ISO of 0 becomes a dash.
    const Case cases[] = {
        {"time and aperture", test::withExif("1/250", "8/1", 100), "1/250 s bei f / 8", "1/250 s bei <i>f</i> / 8",
         "100"},
        {"time only", test::withExif("1/250", "", 0), "1/250 s", "1/250 s", "-"},
        {"aperture only", test::withExif("", "8/1", 0), "f / 8", "<i>f</i> / 8", "-"},
        {"no EXIF data", none, "-", "-", "-"},
    };
    for (const Case& c : cases) {
        // Adds the name of the case to failure messages, since the cases share the same
        // expectations.
        SCOPED_TRACE(c.name);
        Project project(2, {c.plan});
        const Collected values = collect(project, 0);
        EXPECT_TRUE(imageToolTipHtml(values.values).contains("<nobr>Belichtung: " + c.toolTip + "</nobr>"));
        EXPECT_EQ(propertiesCellHtml(values.values),
                  "<table><tr><td align=\"right\"" + leftColourAttribute() + ">Belichtung &nbsp;</td><td" + R + ">" +
                      c.properties + "</td></tr><tr><td align=\"right\"" + leftColourAttribute() + ">ISO &nbsp;</td><td" +
                      R + ">" + c.iso + "</td></tr></table>");
        if (!c.plan.withExif) {
            // Without EXIF data the slot must hold a dash, not an empty text, because the line is
            // still printed.
            EXPECT_EQ(values.values.slots[20], "-");
            EXPECT_TRUE(imageToolTipHtml(values.values).contains("<nobr>Brennweite: -</nobr>"));
        }
    }
}

TEST(ImageCells, FileNamesAreEscaped)
{
    ImagePlan plan;
    plan.fileName = "<img src=x>.jpg";
    Project project(2, {plan});
    const Collected c = collect(project, 0);
    // Escaping happens while the values are collected, so the slot already holds the escaped name
    // and the cell builders can insert it as it is.
    EXPECT_EQ(c.values.slots[16], "&lt;img src=x&gt;.jpg");
    EXPECT_FALSE(fileCellHtml(c.values).contains("<img"));
}

TEST(ImageCells, AlignmentCellsByKindStageAndPlacement)
{
    // In this kind of project the first image never gets links here, even with the last argument
    // true. The second image gets them, but not when that argument is false.
    Project single(0, {{}, {}, {}});
    const Collected first = collect(single, 0);
    const Collected second = collect(single, 1);
    EXPECT_FALSE(alignmentCellHtml(first.values, first.state, 0, true).contains("<a "));
    EXPECT_FALSE(alignmentCellHtml(second.values, second.state, 0, false).contains("<a "));
    EXPECT_TRUE(alignmentCellHtml(second.values, second.state, 0, true).contains("href=\"yaw\""));
    EXPECT_TRUE(alignmentCellHtml(second.values, second.state, 0, true).contains("href=\"pitch\""));

    Project multi(2, {{}, {}});
    multi.align();
    multi.images()[1]->params.yaw = 12.5;
    // Placement is read from this list while collecting, so it must be set before the two calls
    // below. Image 1 is in the list and image 0 is left out.
    multi.multiRow()->placedImages = {multi.images()[1]};
    const Collected unplaced = collect(multi, 0);
    const Collected placed = collect(multi, 1);
    EXPECT_FALSE(unplaced.state.isPlaced);
    EXPECT_EQ(alignmentCellHtml(unplaced.values, unplaced.state, 2, true),
              "<table><tr><td " + R + ">nicht zugeordnet</td></tr>"
              "<tr><td><tt>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</tt></td></tr></table>");
    // The yaw of 12.5 set above is printed with two decimals and a degree sign, inside its link.
    EXPECT_TRUE(alignmentCellHtml(placed.values, placed.state, 2, true)
                    .contains("<a class=\"yaw\" name=\"yaw\" href=\"yaw\">12.50°</a>"));
    EXPECT_TRUE(exposureCellHtml(placed.values, placed.state, true).contains("href=\"exposure\""));
    EXPECT_EQ(exposureCellHtml(unplaced.values, unplaced.state, true), "<table><tr><td" + R + ">&nbsp;</td></tr></table>");
}

TEST(ImageCells, GroupCellsSumUpTheirImages)
{
    // Group 0 gets two landscape images and one portrait image. 6000 x 4000 and 4000 x 6000 count
    // as different sizes, so the group shows "variabel"; the two images of group 1 agree and show
    // their size.
    Project mixed(2, {test::sized(6000, 4000), test::sized(6000, 4000), test::sized(4000, 6000), test::sized(6000, 4000, 1), test::sized(6000, 4000, 1)});
    GroupValues values;
    EXPECT_EQ(collectGroupValues(mixed.panorama(), 0, values), 3);
    EXPECT_EQ(values.slots[1], "variabel");
    // This call overwrites the values of group 0, so the cells below are built from group 1 with
    // its two images.
    EXPECT_EQ(collectGroupValues(mixed.panorama(), 1, values), 2);
    EXPECT_EQ(values.slots[1], "6000 x 4000 Pixel");

    // Before the alignment, categories 2: section B with "-" values, no separator, no section C.
    const QString before = groupCellHtml(values, false, false, 2, 2, 2, false);
    // After the two flags come the project kind, the number of images, the categories and whether
    // the project is aligned. A value that is not yet known is still a link, with a dash as its
    // text.
    EXPECT_TRUE(before.contains("Brennweite (berechnet) &nbsp;</b></td><td" + R +
                                "><a class=\"focal2\" name=\"focal2\" href=\"focal2\"><b>-</b></a>"));
    EXPECT_FALSE(before.contains("#686868"));
    EXPECT_FALSE(before.contains("Objektiv-Parameter"));

    // Aligned, everything: sections A, B and C with the separators; the hover shows the values.
    mixed.align();
    const QString all = groupCellHtml(values, false, false, 2, 2, 7, true);
    // Three sections need two separators between them.
    EXPECT_EQ(all.count("<td bgcolor=\"#686868\" width=\"0\"></td>"), 2);
    EXPECT_TRUE(all.contains("href=\"lens\">Objektiv-Parameter [a,b,c,d,x,y]...&nbsp;</a>"));
    EXPECT_TRUE(all.contains("href=\"vign\">Vignettierung [v1,v2,v3]...&nbsp;</a>"));
    // The first flag swaps the parameter names for their values. The values were collected before
    // the alignment, so all six lens parameters still show a dash.
    const QString hovered = groupCellHtml(values, true, false, 2, 2, 7, true);
    EXPECT_TRUE(hovered.contains("href=\"lens\">...[-, -, -, -, -, -]&nbsp;</a>"));
    // Kind 0 gets the lens_sr link in place of lens.
    EXPECT_TRUE(groupCellHtml(values, false, false, 0, 2, 6, true).contains("href=\"lens_sr\""));

    // A flat document with categories 2 shows only the image count.
    Project document(1, {{}, {}});
    const int count = collectGroupValues(document.panorama(), 0, values);
    const QString flat = groupCellHtml(values, false, false, 1, count, 2, false);
    EXPECT_TRUE(flat.contains(">2 Bilder</td>"));
    EXPECT_FALSE(flat.contains("Brennweite"));
    // The count chooses the wording: 2 gives "2 Bilder" and 1 gives the singular "1 Bild".
    EXPECT_TRUE(groupCellHtml(values, false, false, 1, 1, 2, false).contains(">1 Bild</td>"));
}
