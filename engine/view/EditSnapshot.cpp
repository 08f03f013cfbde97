#include "engine/view/EditSnapshot.h"

#include "engine/project/PanoramaBase.h"

namespace norv {

EditSnapshot::~EditSnapshot()
{
    clear();
}

void EditSnapshot::bind(PanoramaBase* panorama_, int* currentItem_)
{
    panorama = panorama_;
    currentItem = currentItem_;
}

void EditSnapshot::capture(int kind_)
{
    clear();
    kind = kind_;
}

void EditSnapshot::restore() {}

void EditSnapshot::clear()
{
    records.clear();
    graphics.reset();
}

} // namespace norv
