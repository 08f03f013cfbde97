#pragma once

#include <QString>

#include <array>

namespace norv {
class PanoramaBase;
class PanoImage;
} // namespace norv

// The texts of one image row's cells, before formatting: empty slots show as "-".
struct ImageValues
{
    std::array<QString, 27> slots;
};

// What a row shows besides its texts.
struct ImageRowState
{
    norv::PanoImage* workingImage = nullptr;
    int imageIndex = -1;
    bool isPlaced = true;
    bool alignmentChecked = false;
    bool exposureChecked = false;
};

// The texts a group row sums up over its images: one text where they agree, "variabel" where
// they differ.
struct GroupValues
{
    std::array<QString, 16> slots;
};

// Attribute texts whose colours the delegate fills in: ` style="color: <lc>"` and the same with rc.
QString leftColourAttribute();
QString rightColourAttribute();

// Collects the texts of image `index`; nothing (all slots empty) when the image is missing. File
// names and EXIF texts are HTML-escaped, since the cells are rich text.
void collectImageValues(norv::PanoramaBase* panorama, int index, ImageValues& values, ImageRowState& state);
// Collects the group's texts; returns the number of its images.
int collectGroupValues(norv::PanoramaBase* panorama, int group, GroupValues& values);

QString imageToolTipHtml(const ImageValues& values);
QString fileCellHtml(const ImageValues& values);
QString propertiesCellHtml(const ImageValues& values);
QString alignmentCellHtml(const ImageValues& values, const ImageRowState& state, int projectKind, bool alignedView);
QString exposureCellHtml(const ImageValues& values, const ImageRowState& state, bool alignedView);
// categories: the category bits of the current stage.
QString groupCellHtml(const GroupValues& values, bool lensHover, bool vignHover, int projectKind, int imageCount,
                      int categories, bool alignedView);
