#pragma once

#include <optional>
#include <vector>

class QString;
class QWidget;

namespace norv {
class PanoramaBase;
}

// The question before a rendered panorama is dropped: which of the four texts (hotspots and
// post-processing edits get lost, each or both, or neither; below stage 12 always the plain one).
QString discardResultText(int stage, bool hotspots, bool edits);

// Asks before a command drops the rendered panorama ("Hinweis", Yes and No, default Yes). On Yes
// the background preview of a multi-row panorama is stopped first. True when the user declined
// (the caller stops), false when the caller may go on.
bool confirmDiscardResult(QWidget* parent, norv::PanoramaBase* panorama);

// The first image whose focal length lies more than 10 % off the mean of all, or -1. Without a
// focal length for every image (or a mean of zero) nothing is compared.
int firstDifferentFocalLength(const std::vector<std::optional<double>>& focalLengths);

// The focal lengths the images' EXIF data give, in image order.
std::vector<std::optional<double>> exifFocalLengths(const norv::PanoramaBase& panorama);
