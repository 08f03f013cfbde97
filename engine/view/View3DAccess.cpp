#include "engine/view/View3DAccess.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"

#include <algorithm>
#include <cmath>

namespace norv {

View3DAccess::View3DAccess(Camera3D& camera, PanoramaBase& p, const std::vector<ImageEntry*>* placedImages)
    : cam(camera), panorama(p), placed(placedImages)
{
}

const std::vector<ImageEntry*>& View3DAccess::placedList() const { return placed ? *placed : panorama.images; }

bool View3DAccess::directionAt(bool flat, int x, int y, double& longitude, double& latitude)
{
    if (flat) return false;
    const Vec4 ray = cam.screenToRay(x, y);
    if (ray.x == 0 && ray.y == 0 && ray.z == 0) return false;
    directionToLonLat(ray, longitude, latitude);
    return true;
}

int View3DAccess::pickImage(bool flat, int x, int y, double& u, double& v, double& uu, double& uv)
{
    u = v = -1;
    uu = uv = 0;
    if (flat) return -1;
    const Vec4 ray = cam.screenToRay(x, y);
    const std::vector<ImageEntry*>& list = placedList();
    int best = -1;
    double bestRadius = 1000;
    for (int i = 0; i < int(list.size()); ++i) {
        const ImageEntry* e = list[size_t(i)];
        const PanoImage* im = e ? (e->workingImage ? e->workingImage.get() : e->loadedImage.get()) : nullptr;
        if (!im) continue;
        const ImageSize size{im->width(), im->height()};
        double px = 0, py = 0;
        if (!rayToImagePixel(e->params, size, ray, px, py)) continue;
        const double r = std::hypot(px - size.width / 2.0, py - size.height / 2.0) /
                         std::max(std::hypot(size.width / 2.0, size.height / 2.0), 1e-9);
        if (e->selected || r < bestRadius) {
            best = i;
            bestRadius = r;
            u = px, v = py;
            QMRenderer::Mapper plain;
            plain.setBackwardFrames(FrameGeometry(), e->params.targetFrame(size, false));
            Vec4 p(ray.x, ray.y, ray.z, 0.0);
            plain.mapBackward(p);
            uu = p.x, uv = p.y;
            if (e->selected) break;
        }
    }
    return best;
}

int View3DAccess::imageListIndex(int placedIndex)
{
    const std::vector<ImageEntry*>& list = placedList();
    if (placedIndex < 0 || placedIndex >= int(list.size())) return -1;
    const auto it = std::find(panorama.images.begin(), panorama.images.end(), list[size_t(placedIndex)]);
    return it == panorama.images.end() ? 0 : int(it - panorama.images.begin());
}

} // namespace norv
