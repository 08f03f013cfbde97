#pragma once

#include <string>
#include <vector>

struct IORecord;

namespace rawmill {

struct DcrawSession;

// Command 11 on the dcraw path: identifies the file, reports its size and EXIF tags, fits the
// output into the host's box, then decodes with arguments built from the host's RAW settings,
// the engine writing the host's rows. Returns 1 on success; 0 when the file is not recognised,
// the destination type is not one rawmill writes, or the decoding failed or delivered no rows.
int loadWithDcraw(IORecord& record);

// Command 2 on the dcraw path: identification (size, 8-bit format, afterIdentify) and, when the
// record has write-side rows, an 8-bit preview of the identified size through them. 1 when the
// preview ran, else 0.
int dcrawIdentifyAndPreview(IORecord& record);

// The decoding call's arguments for a file of full size (fullWidth, fullHeight) delivered at
// (outWidth, outHeight), from the record's RAW settings and destination (argv[0] "x", the file
// placeholder "0" last).
std::vector<std::string> dcrawArguments(const IORecord& record, int fullWidth, int fullHeight, int outWidth,
                                        int outHeight);

// Builds the EXIF tags from an identifying call's camera data and delivers them through the
// record when it is not null. Returns 1.
int fillExifFromDcraw(const DcrawSession& session, IORecord* record);

} // namespace rawmill
