#pragma once

#include <functional>
#include <string>

namespace norv {
class PanoramaBase;
}

// --report FILE.json: the quality of each panorama a run makes, written once the run's outputs
// are. The file holds {"version":1,"panoramas":[...]}, one entry a panorama (a tour of several
// scenes has several), each with its images, its linked pairs' control-point residuals, its
// overlaps' similarity and PSNR, its seams' cost and ghost share, and the weak pairs:
//
//   {"name":"...","images":["/data/IMG_0001.JPG",...],
//    "left_out":["/data/IMG_0417.JPG"],                 (only when --leave-out-unplaced left any out)
//    "pairs":[{"images":[0,1],"control_points":25,"rms_px":0.41,"largest_px":1.2}],
//    "overlaps":[{"images":[0,1],"pixels":51234,"ssim":0.93,"psnr_db":31.2}],
//    "seams_measured":true,
//    "seams":[{"seam":1,"images":[1],"length_px":310,"cost":0.12,"band_pixels":2200,
//              "ghost_share":0.03,"threshold":0.1}],
//    "weak_pairs":[{"images":[0,1],"largest_px":7.2,"ssim":null}],
//    "limits":{"largest_px":5,"ssim":0.8},"canvas":[1024,512],"measure_seconds":0.08,
//    "field_of_view":{"degrees":34.8,"guessed":true,"note":"the field of view, 34.8 degrees, is a guess:
//    ..."},
//    "findings":[{"kind":"doubled_object","images":[0,1],"box":[410,220,530,380],
//                 "places":[[410,230,440,380],[500,220,530,370]],"remedy":"mask","advice":"..."}],
//    "output":[4096,2048],"score":0.5,
//    "verdict":{"grade":"fairly_good","deviation_percent":0.39,"pairs":10,"weak_pairs":2,"findings_weight":1.5}}
//
// A finding is what the eye sees: kind doubled_object, half_transparent_object, cut_object,
// step_in_a_line or brightness_seam; its box in pixels of the output panorama (a doubled
// object's copies each in places); remedy mask, --remove-passers-by, --refine-overlaps or
// another_shot. The score is 1 without findings, less for each. Each finding is named on stderr
// as a warning with its place and advice, and with --progress json as {"event":"finding",...}.
//
// The verdict is the one the window's banner words and its properties' "(schwach)" marks follow
// (norv::qualityVerdict): very_good, good, fairly_good, not_good or bad. A remedy is never the
// option the run already gave: a step --refine-overlaps left wants a mask, an object the vote of
// --remove-passers-by left wants more frames (another_shot).
//
// The field of view is the first image's; "guessed" says that it is a guess the images could not
// measure (no EXIF focal length with a sensor size, a single row or pair), with the run's note.
// A weak pair (largest residual above 5 px or overlap similarity below 0.80) is also named on
// stderr as a warning and, with --progress json, as {"event":"weak_pair",...}.

// Measures the panorama as it stands (its last render's overlaps and seams when it has them)
// and keeps its entry for the file; names its weak pairs.
void addPanoramaToQualityReport(norv::PanoramaBase& panorama, const std::u16string& name);

// Writes the entries kept so far to `path` (atomically) and forgets them; false, said, when it
// cannot be written. `alongside` (may be empty) puts the outputs the report speaks of in place: it
// runs once the report is written, inside one bracket with the report's own rename, so a signal
// finds either the old outputs beside the old report or the new beside the new. When it fails the
// report is not put in place.
// With `mapPath`, the map of the findings (--report-map) is written first: each panorama's grey
// preview, one below the other, every finding framed in its kind's colour.
bool writeQualityReport(const std::u16string& path, const std::function<bool()>& alongside = {},
                        const std::u16string& mapPath = {});

// Names the panorama's findings on stderr (as the report does), without a report: a stack's
// ghost is told even when no report was asked for.
void nameQualityFindings(norv::PanoramaBase& panorama, const std::u16string& name);

// Whether a --report-map file name has an ending the map is written in (.jpg, .jpeg, .png).
bool isReportMapName(const std::u16string& path);

// One entry's JSON (the format above), for the tests of the format.
std::string panoramaQualityJson(norv::PanoramaBase& panorama, const std::u16string& name);
