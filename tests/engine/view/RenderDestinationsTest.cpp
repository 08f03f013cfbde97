/*
 * Checks that a destination built on a QImage reports its size.
 */
#include "engine/view/RenderInQImage.h"

#include <QImage>
#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(RenderInQImage, ReportsTheImageSize)
{
    // Unequal sides expose swapped width and height.
    QImage image(7, 3, QImage::Format_RGB32);
    RenderInQImage destination(&image);
    EXPECT_EQ(destination.width(), 7);
    EXPECT_EQ(destination.height(), 3);
}

} // namespace
} // namespace norv
