#pragma once

// The formats of the general image plug-in. Loaders read from any byte stream (files in the
// plug-in, memory in the fuzz targets), fill the record as command 11 describes and return false
// with the error text set when the stream is not theirs or is damaged. Savers write the record's
// rows to its file name through a temporary file beside it.

#include "plugins/abi/ImageIoAbi.h"

namespace norv::common {

class InputStream;

bool loadJpeg(IORecord& rec, InputStream& in);
bool readJpegXmp(IORecord& rec, InputStream& in);
bool saveJpeg(IORecord& rec);
// The quality (1..100) saveJpeg writes with; 90 until the options set another. Any thread.
int jpegQuality();
void setJpegQuality(int quality);
// Command 16: the record's memoryBuffer (8-bit B, G, R, T rows) encoded into a new buffer that
// command 19 frees.
bool encodeJpegInMemory(IORecord& rec);
void freeJpegMemory(IORecord& rec);

bool loadPng(IORecord& rec, InputStream& in);
bool readPngXmp(IORecord& rec, InputStream& in);
bool savePng(IORecord& rec);
// Command 23: a 1-bit mask, set bits white.
bool savePngMask(IORecord& rec);

bool loadTiff(IORecord& rec, InputStream& in);
bool readTiffXmp(IORecord& rec, InputStream& in);
// A classic TIFF (bigTiff false) whose pixels would take it near 4 GiB is written as BigTIFF.
bool saveTiff(IORecord& rec, bool bigTiff);
// Whether a page of width x height RGBA pixels of bitsPerSample is written as BigTIFF even when a
// classic TIFF was asked for.
bool classicTiffTooSmallFor(int width, int height, int bitsPerSample);
// Command 18: one directory per page from the layer provider.
bool saveTiffPages(IORecord& rec);

bool loadPsd(IORecord& rec, InputStream& in);
bool readPsdXmp(IORecord& rec, InputStream& in);
bool savePsd(IORecord& rec, bool largeDocument);

bool loadBmp(IORecord& rec, InputStream& in);
bool saveBmp(IORecord& rec);

} // namespace norv::common
