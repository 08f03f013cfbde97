#pragma once

#include "engine/geometry/RenderRowSink.h"
#include "engine/render/RowKernelTable.h"

namespace norv::QMRenderer {

// Connects a render's RowKernelTable to the tiled renderer: every mapped row piece goes to the
// image's kernel (images without a kernel are skipped), and band releases go to the table's
// release callback. Holds the table by reference; called from every worker of the render.
class RowKernelSink : public RenderRowSink
{
public:
    explicit RowKernelSink(const RowKernelTable& table) : table_(table) {}

    void renderRow(int image, int row, int x0, int x1, const SourceCoord* coords) override;
    bool releasesRows() const override { return table_.releaseRows != nullptr; }
    void releaseRows(int row) override { table_.release(row); }

private:
    const RowKernelTable& table_;
};

} // namespace norv::QMRenderer
