#include "engine/geometry/ImageParams.h"
#include "engine/registration/KeypointEditorPairs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norv::QMRegistration {
namespace {

struct Project
{
    Project()
    {
        for (int i = 0; i < 6; ++i) {
            params.push_back(std::make_unique<ImageParams>());
            images.push_back({600, 400, 7, 0, params.back().get()});
        }
    }
    std::vector<std::unique_ptr<ImageParams>> params;
    std::vector<RegistrationImage> images;
    MatchGraph graph;
};

TEST(KeypointEditorPairs, EditsTheWorkingCopy)
{
    Project project;
    auto stored = std::make_unique<ImagePair>();
    stored->imageA = 5;
    stored->imageB = 2;
    stored->addControlPoint(1, 2, 3, 4, false, 0);
    project.graph.pairs.push_back(std::move(stored));
    KeypointEditorPairs editor(project.graph, project.images);
    editor.copyFrom(project.graph.pairs, editor.pairs);
    ASSERT_EQ(editor.pairs.size(), 1u);
    EXPECT_NE(editor.pairs[0].get(), project.graph.pairs[0].get());
    EXPECT_FALSE(editor.modified);

    // Images 2 and 5 find the pair stored as (5, 2); the new point's positions are swapped.
    ControlPointSelection s;
    s.imageA = 2;
    s.imageB = 5;
    s.xA = 10;
    s.yA = 11;
    s.xB = 50;
    s.yB = 51;
    EXPECT_EQ(editor.addPoint(s, true, 1), 1);
    const ControlPoint& added = editor.pairs[0]->points[1];
    EXPECT_EQ(added.xA, 50);
    EXPECT_EQ(added.yB, 11);
    EXPECT_EQ(added.flags, 3);
    EXPECT_EQ(editor.pairs[0]->rmsResidual, -1.0);
    EXPECT_TRUE(editor.modified);

    ControlPointSelection found;
    found.pairIndex = 0;
    ASSERT_TRUE(editor.findSelectedPoint(found));
    EXPECT_EQ(found.pointIndex, 1);
    EXPECT_EQ(found.manual, 1);
    EXPECT_EQ(found.imageA, 5);
    // Selecting the first point clears the second: one selected point per pair.
    found.pointIndex = 0;
    editor.setPointSelected(found);
    EXPECT_EQ(editor.pairs[0]->points[0].flags & 1, 1);
    EXPECT_EQ(editor.pairs[0]->points[1].flags & 1, 0);

    // A new pair takes sizes, focal lengths from the field of view, and no arrays.
    const int fresh = editor.findOrAddPair(1, 3);
    EXPECT_EQ(fresh, 1);
    EXPECT_NEAR(editor.pairs[1]->focalA, 300.0 / std::tan(22.5 * 3.141592653589793 / 180.0), 1e-9);
    // An image paired with itself goes even with points; the empty new pair too.
    editor.pairs.push_back(std::make_unique<ImagePair>());
    editor.pairs.back()->imageA = editor.pairs.back()->imageB = 3;
    editor.pairs.back()->addControlPoint(0, 0, 0, 0, true, 0);
    EXPECT_EQ(editor.removeEmptyPairs(), 2);
    EXPECT_EQ(editor.pairs.size(), 1u);
}

} // namespace
} // namespace norv::QMRegistration
