#pragma once

#include <memory>

namespace norv::QMRenderer {

class SeamWork;
class StreamImage;

// The cost of a seam through each overlap pixel: the luminance-weighted difference of the two
// images' fine detail (each image minus its coarser pyramid level sampled back up), 0..254,
// raised by a tone curve; 255 outside the overlap. `codes` holds the overlap codes, a and b are
// the working-size images and coarseA, coarseB the coarser level (one pixel type throughout:
// 16-bit signed, half or float RGBA). The columns of each row run on poolMain.
std::unique_ptr<StreamImage> buildDetailCostImage(const SeamWork& work, StreamImage& codes, StreamImage& a,
                                                  StreamImage& b, StreamImage& coarseA, StreamImage& coarseB);

// The tone curve of the cost: pow(e / 254, 0.7) * 254, truncated.
int seamCostTone(int e);

} // namespace norv::QMRenderer
