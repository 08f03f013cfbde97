#include "engine/render/RowKernelSink.h"

namespace norv::QMRenderer {

void RowKernelSink::renderRow(int image, int row, int x0, int x1, const SourceCoord* coords)
{
    // The tiled renderer hands over its worker's own coordinate buffer; the correcting kernels
    // cache each column's radius in it, which is why the constness is dropped here. Kernels
    // index the coordinates by column, so the pointer is biased back by the first column.
    table_.renderSegment(image, row, x0, x1, const_cast<SourceCoord*>(coords) - x0);
}

} // namespace norv::QMRenderer
