#pragma once

// Load side of every format: decoded rows go in (R, G, B, A in file order, straight alpha), the
// host's rows come out in the pixel type it asked for, scaled down by area averaging when the file
// does not fit the host's box. The host owns every row; one is held at a time.

#include "plugins/abi/ImageIoAbi.h"

#include <cstdint>
#include <vector>

namespace norv::common {

// Sample type of the rows a decoder pushes: 8-bit, 16-bit (display-referred, the file's profile
// describes them) or float (scene-referred: linear, in the host's reference space unless a profile
// says otherwise).
enum class SampleKind
{
    U8,
    U16,
    F32
};

class RowDelivery
{
public:
    explicit RowDelivery(IORecord& rec);
    ~RowDelivery();
    RowDelivery(const RowDelivery&) = delete;
    RowDelivery& operator=(const RowDelivery&) = delete;

    // True when the host gave a row sink and a box; a load without them delivers metadata only.
    bool wantsPixels() const;

    // Prepares delivery of a width x height source (after any decoder-side scaling) into
    // outWidth x outHeight host rows. icc is the file's profile (float sources use it to reach the
    // linear reference space). False when the host asks for a pixel type that cannot be delivered.
    bool start(int width, int height, SampleKind kind, int outWidth, int outHeight,
               const std::vector<std::uint8_t>* icc = nullptr);

    // One source row of width pixels, R, G, B, A, top to bottom. False when the host refused a row.
    bool pushRow(const void* rgba);

    // Completes delivery; false when rows are missing or the host refused one.
    bool finish();

    int outWidth() const { return outW; }
    int outHeight() const { return outH; }

private:
    bool emitRow(int y, const float* rgba);
    void encodeRow(const float* rgba, void* dst);
    void toFloat(const void* src, float* dst) const;

    IORecord& rec;
    int srcW = 0, srcH = 0, outW = 0, outH = 0;
    SampleKind kind = SampleKind::U8;
    int requested = 0;
    int rowsIn = 0;
    int rowsOut = 0;
    bool failed = false;
    bool scaling = false;
    bool viaConverter = false;      // integer rows made, then the host converts them
    bool floatToReference = false;  // float source: to the linear reference space first
    bool floatEncodedPlain = false; // float source into integer rows without a host converter
    void* transform = nullptr;      // host transform from the file's profile, float sources
    // Horizontal footprint: each source column adds to at most two output columns.
    std::vector<int> colFirst;
    std::vector<float> colWeight; // share of colFirst; the rest goes to colFirst + 1
    std::vector<float> rowIn;     // one source row as floats
    std::vector<double> hRow;     // one source row scaled horizontally: R*A, G*A, B*A, A, weight
    std::vector<double> acc[2];   // the two output rows being accumulated, same layout
    int accRow = 0;               // output row held in acc[0]
    std::vector<float> outRow;
    std::vector<std::uint8_t> hostTemp;
    int progressEvery = 1;
};

} // namespace norv::common
