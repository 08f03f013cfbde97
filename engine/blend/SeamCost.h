#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace norv::QMRenderer {

class SeamWork;
class StreamImage;

// The cost of a seam through each overlap pixel: the luminance-weighted difference of the two
// images' fine detail (each image minus its coarser pyramid level sampled back up), 0..254,
// raised by a tone curve, then raised where the images disagree (LuminanceAgreement below);
// 255 outside the overlap. `codes` holds the overlap codes, a and b are
// the working-size images and coarseA, coarseB the coarser level (one pixel type throughout:
// 16-bit signed, half or float RGBA). The columns of each row run on poolMain.
std::unique_ptr<StreamImage> buildDetailCostImage(const SeamWork& work, StreamImage& codes, StreamImage& a,
                                                  StreamImage& b, StreamImage& coarseA, StreamImage& coarseB);

// The tone curve of the cost: pow(e / 254, 0.7) * 254, truncated.
int seamCostTone(int e);

// Two images that show different things in an overlap (a near object seen from two points, a
// moved person) differ there in their brightness itself, not only in fine detail, and over
// the whole object rather than at its edges. The log ratio of their luminances is measured
// against the ratio typical of the overlap (its median: the shots' exposure difference), and a
// departure raises the seam cost.
class LuminanceAgreement
{
public:
    static constexpr int bins = 512;
    static float logRatio(float firstLuminance, float secondLuminance);
    static int bin(float logRatio);

    // Adds a histogram of bins (rows, say); any thread, in any order.
    void merge(const std::vector<std::int64_t>& rowHistogram);
    // Takes the median of what was merged as the overlap's agreement; false when nothing was.
    bool settle();
    // `cost` raised by up to 220 (to at most 254) by the departure of `logRatio` from the agreement.
    std::uint8_t raise(std::uint8_t cost, float logRatio) const;

private:
    std::mutex lock;
    std::vector<std::int64_t> histogram = std::vector<std::int64_t>(bins, 0);
    float agreement = 0.0f;
};

} // namespace norv::QMRenderer
