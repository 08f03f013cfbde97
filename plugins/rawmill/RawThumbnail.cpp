/*
 * Tries the cheap route to a small output: the library unpacks and copies the embedded thumbnail,
 * and the delivery code orients it into the target.
 */
#include "plugins/rawmill/RawThumbnail.h"

#include <libraw.h>

namespace rawmill {

bool deliverEmbeddedThumbnail(LibRaw& raw, const DeliveryTarget& target)
{
    if (raw.unpack_thumb() != LIBRAW_SUCCESS)
        return false;
    int err = 0;
    libraw_processed_image_t* thumb = raw.dcraw_make_mem_thumb(&err);
    if (!thumb)
        return false;
    bool delivered = false;
    const int flip = raw.imgdata.sizes.flip;
    if (thumb->type == LIBRAW_IMAGE_JPEG) {
        delivered = deliverJpegThumbnail(thumb->data, thumb->data_size, flip, target);
    } else if (thumb->type == LIBRAW_IMAGE_BITMAP) {
        // A bitmap is described field by field for deliverPicture, with a flip worked out from
        // thumbnail and target sizes; the JPEG branch passes the library's flip on as it is.
        DeliverySource source;
        source.data = thumb->data;
        source.dataSize = thumb->data_size;
        source.width = thumb->width;
        source.height = thumb->height;
        source.bits = thumb->bits;
        source.colors = thumb->colors;
        // One-colour thumbnails arrive labelled with three colours.
        if (!sourceIsComplete(source) && raw.imgdata.thumbnail.tcolors == 1)
            source.colors = 1;
        source.flip = thumbnailFlip(flip, thumb->width, thumb->height, target.width, target.height);
        delivered = deliverPicture(source, target);
    }
    // The copy belongs to the library and is released by its own routine. A thumbnail of another
    // type also arrives here, with delivered still false.
    LibRaw::dcraw_clear_mem(thumb);
    return delivered;
}

} // namespace rawmill
