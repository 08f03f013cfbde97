#pragma once

#include <cstdint>

struct IORecord;

namespace rawmill {

// One tag slot of a RAW file's metadata: a name fixed by the slot table, a text and up to three
// rationals (values 0/1, 2/3, 4/5; a whole number in values[0] alone).
struct RawExifSlot
{
    std::int32_t present; // 1 when the slot holds a value; only exactly 1 is delivered
    char name[40];
    char text[4200];
    std::int32_t values[6];
};

// The metadata of one load: 132 slots, of which 96 carry a tag number and reach the host. Large
// (about 560 KB), so always on the heap; made, filled and delivered by one load on its thread.
struct RawExifRecord
{
    static constexpr int slotCount = 132;
    static constexpr int textCapacity = 4199; // characters, without the NUL

    RawExifSlot slots[slotCount];

    // Every slot empty, with its name from the slot table.
    void init();
    // Offers every present slot that has a tag number to record.addMetadataTag, in the fixed
    // delivery order; the callback's answer does not stop the walk.
    void deliver(IORecord& record) const;

    // Fills slot `slot` (0..131): text copied up to textCapacity characters (null: empty), values
    // (null: all zero) and present = 1.
    void fill(int slot, const char* text, const std::int32_t* values = nullptr);
    // Fills the slot of tag number `tag` with the text and the values (first, second, 0, 0, 0, 0);
    // nothing for a tag without a slot.
    void fillTag(int tag, const char* text, std::int32_t first = 0, std::int32_t second = 0);
    // The three date tags (306, 36867, 36868): the camera's own text when given, else from a time
    // value, as formatExifDate writes it; nothing when the value has no calendar form.
    void fillDates(long long timeValue, const char* cameraText = nullptr);
    // Whether the slot of tag number `tag` holds a value.
    bool has(int tag) const;
    // Slot of a tag number, or -1 when no slot carries it.
    static int slotOfTag(int tag);
    // Tag number of a slot, or -1 for the slots that are never delivered.
    static int tagOfSlot(int slot);
    static const char* nameOfSlot(int slot);
};

} // namespace rawmill

namespace rawmill {

// x + 0.5 truncated toward zero, clamped to the int32 range (hostile files carry values that do
// not fit); false for NaN and infinities, whose tags are left out.
bool nearestInt32(double x, std::int32_t& out);
// x truncated toward zero, clamped the same way.
bool truncatedInt32(double x, std::int32_t& out);

// "%Y:%m:%d %H:%M:%S" of a time value in local time, reentrantly; false when the C library cannot
// convert it.
bool formatExifDate(long long timeValue, char out[20]);

} // namespace rawmill
