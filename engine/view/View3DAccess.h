#pragma once

#include "engine/view/Mouse3DHandler.h"

#include <vector>

namespace norv {

class PanoramaBase;

// The 3D view's share of what the multi-row handler asks: its camera, the direction under a
// point, the image under it and the drag of an image. The 2D view and the layout overview
// answer nothing here.
class View3DAccess : public MultiRowViewAccess
{
public:
    // placed: the panorama's placed images (null: the whole image list). The camera keeps its
    // own viewport size (width, height).
    View3DAccess(Camera3D& camera, PanoramaBase& panorama, const std::vector<ImageEntry*>* placed);

    Camera3D* camera() override { return &cam; }
    bool directionAt(bool flat, int x, int y, double& longitude, double& latitude) override;
    // Among the placed images the view ray maps into (inside the picture, in front of the
    // camera), a selected one wins at once; otherwise the one whose centre is nearest relative
    // to its half diagonal. u, v with the lens model; the undistorted pixel without it.
    int pickImage(bool flat, int x, int y, double& u, double& v, double& undistortedU, double& undistortedV) override;
    // The entry's position in the image list, 0 when it is not there.
    int imageListIndex(int placed) override;
    // Turns image `index` of the image list (yaw and pitch; roll kept) so that its pixel
    // (hitX, hitY) lies under (x, y) of the 3D view. Graphics and the 2D view are not moved here.
    void moveImageTo(bool flat, bool graphic, int index, double hitX, double hitY, int x, int y) override;

private:
    const std::vector<ImageEntry*>& placedList() const;
    Camera3D& cam;
    PanoramaBase& panorama;
    const std::vector<ImageEntry*>* placed;
};

} // namespace norv
