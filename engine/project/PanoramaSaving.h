#pragma once

#include "engine/image/ColourManagement.h"
#include "plugins/abi/ImageIoAbi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Everything the program saves through the image plug-ins: a finished image in a chosen format
// and colour space with its EXIF block, XMP packet and resolution; a panorama rendered straight
// into a writer; a plain JPEG; the panorama's images as the layers of a Photoshop document, as a
// numbered series of TIFF files or as the pages of one TIFF file. All of it runs on the GUI
// thread through the program's registry (imageIoRegistry); failures reach the user through the
// host's critical message box (except savePanoramaWithPlugin, which shows none) and return false.

namespace norv {

class ColourContext;
class ExifInfo;
class IccProfileBuffer;
class PanoramaBase;
class PixelConverter;
class PostProcessor;
class tbaseImageData;
namespace QMRenderer {
class StreamImage;
}

// What the save dialog chose for a panorama.
struct SaveImageSettings
{
    std::u16string path;
    int formatIndex = -1;
    int pixelType = 4;      // the pixel type to write
    int colorSpaceCode = 0; // 0 to 10: the built-in output profiles; 11: the document's own profile
};

inline constexpr int documentProfileCode = 11;

// Whether saved full spheres carry the Photo Sphere fields in their XMP packet (program-wide).
extern bool photoSphereXmp;

// Saves `image` through format `formatIndex`. metadata: the holder pointer (its raw EXIF block
// gets the program's Software tag and, for dpi >= 0, the resolution). xmpPacket null or "empty"
// embeds none. The working profile of colourContext is converted into the target profile (Windows
// Bitmap always in code 0); a target the colour system cannot reach falls back to code 0.
bool saveImageWithPlugin(tbaseImageData& image, ExifInfo** metadata, double dpi, const std::u16string& path,
                         int formatIndex, const char* xmpPacket, int writePixelFormat, int colorSpaceCode,
                         ColourContext* colourContext, PostProcessor* postProcessor);

// The same for an image held as a stream image (a rendered panorama), read row by row.
bool saveImageWithPlugin(QMRenderer::StreamImage& image, ExifInfo** metadata, double dpi,
                         const std::u16string& path, int formatIndex, const char* xmpPacket, int writePixelFormat,
                         int colorSpaceCode, ColourContext* colourContext, PostProcessor* postProcessor);

// Renders the panorama and streams it into the chosen format (PanoramaBase::renderAndSave);
// afterSave is handed on to it. True when the writer succeeded. Shows no message of its own.
bool savePanoramaWithPlugin(PanoramaBase& panorama, ExifInfo** metadata, double dpi, const char* xmpPacket,
                            const SaveImageSettings& settings,
                            std::function<void(QMRenderer::StreamImage*)> afterSave = {});

// An 8-bit JPEG at 72 dpi in colour-space code 0 without ICC or XMP, through transform8.
bool saveImageAsJpeg(tbaseImageData& image, const std::u16string& path, IccTransform transform8,
                     PixelConverter* pixelConverter, PostProcessor* postProcessor);

// The document of a layered Photoshop file.
struct LayerComposite
{
    int width = 0;
    int height = 0;
    int pixelType = 4;
};
// A layered Photoshop document whose layers come from the layer export state (psdLayerProvider).
bool savePsdLayers(const LayerComposite& composite, const std::u16string& path, IccProfileBuffer* iccHolder,
                   PixelConverter* pixelConverter, PostProcessor* postProcessor);

// The layer exports of a panorama: the composite (its result image) and one layer per image in a
// Photoshop document; one TIFF file per image (base01.tif, base02.tif, ...; only once the
// panorama is rendered, false when nothing was written or any file failed, the rest still
// written); every image as a page of one TIFF file.
bool exportPsdLayers(PanoramaBase& panorama, const std::u16string& path);
bool exportTiffSeries(PanoramaBase& panorama, const std::u16string& basePath);
bool exportMultiPageTiff(PanoramaBase& panorama, const std::u16string& path);
// Every file the layer export of `kind` (0 Photoshop, 1 numbered TIFFs, 2 multi-page TIFF) named
// `path` writes: the name itself, or for the series one numbered name per image.
std::vector<std::u16string> layerExportFiles(const PanoramaBase& panorama, int kind, const std::u16string& path);

// The program-wide state of the running layer export (one at a time), exposed for the providers'
// tests.
struct LayerExportState
{
    PanoramaBase* panorama = nullptr;
    int layerCount = 0;
    int nextIndex = 0;
    int pass = 0;
    bool finished = false;
    int seriesCounter = 0;
    std::u16string basePath;
    int layerWidth = 0, layerHeight = 0;
    IORecord layer{}; // the current layer as the panorama filled it
};
LayerExportState& layerExportState();

// The providers handed to the writers: the Photoshop one hands out the result image for every
// layer in the first pass and the rendered layers in the second and third, and ends the layer
// output after the third; the TIFF one hands out one rendered layer per page.
void psdLayerProvider(LayerDescriptor* descriptor);
void tiffPageProvider(LayerDescriptor* descriptor);

// What the layer output of every panorama kind keeps between beginLayerOutput and
// endLayerOutput: the result's size, the writer's pixel type and conversions, its row buffer and
// the layer being rendered.
struct LayerOutputCommon
{
    int width = 0, height = 0;
    int outputType = 4;
    bool invertAlpha = false;
    const PostProcessor* postProcessor = nullptr;
    const PixelConverter* converter = nullptr;
    std::vector<std::uint8_t> rowBuffer;
    std::unique_ptr<QMRenderer::StreamImage> layer;

    // Takes the result's size (also into width/height when given; 0 x 0 without a result), the
    // writer's type and conversions, and sizes the row buffer for one row of that type.
    void begin(const QMRenderer::StreamImage* result, int* widthOut, int* heightOut, int type, bool invert,
               const PostProcessor* processing, const ColourContext* colour);
};

// Fills a writer's record with a rendered layer: its size and pixel type, the layer as the row
// user, its row getter; releasing a row does nothing.
void describeLayerRecord(IORecord& record, int width, int height, int pixelType, QMRenderer::StreamImage* layer,
                         IoRowPointerFn rowPointer);

// A writer's row of a rendered layer: row y of `layer` converted into `buffer` (width pixels of
// outputType), a float layer into an integer type through the post-processing when given, else
// through the converter (the default one when null); invertAlpha turns the fourth channel over
// (the layered formats keep opacity). Returns buffer.
void* convertLayerRow(QMRenderer::StreamImage& layer, int y, int worker, std::uint8_t* buffer, int width,
                      int outputType, bool invertAlpha, const PostProcessor* postProcessor,
                      const PixelConverter* converter);

} // namespace norv
