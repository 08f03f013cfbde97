// An effect-filter module that records what the host asks of it, for the host's tests. Built with
// SPY_ENTRIES entries; SPY_GAP leaves out the second entry name.
#include "plugins/abi/EffectFilterAbi.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// All entry names of one loaded module append to this one text, so it shows the order of calls
// across them.
std::string log;
int canApplyAnswer = 1;
int applyWholeAnswer = 1;
const char settings[] = "abcd";
// The 4 is the length of "abcd" without its terminating zero.
EffectFilterDescriptor descriptor{0x4242, 4, settings};
std::uint8_t keyBlock[16];
char16_t names[8][8];

void note(const std::string& line)
{
    log += line;
    log += '\n';
}

// Row r, column x of the test images holds (r * 7 + x * 3 + channel) & 0xFF in B, G, R.
bool unfiltered(const std::uint8_t* row, int r, int width)
{
    // Row 40, pixel 0, channel 0 holds 280 & 0xFF = 24. The fourth byte of a pixel is not
    // compared.
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            if (row[4 * x + c] != std::uint8_t((r * 7 + x * 3 + c) & 0xFF)) return false;
    return true;
}

// Every exported name lands here with its own index. Answers go back through argument, whose type
// depends on the command; r is dereferenced only by the two apply commands, elsewhere at most
// tested for null.
int entry(int index, int command, EffectFilterRecord* r, void* argument)
{
    char line[160];
    switch (command) {
    case EffectFilterCommand::name:
        std::snprintf(line, sizeof line, "5 %d record=%d", index, r != nullptr);
        note(line);
        // Only two characters are written; the rest of the static row stays zero and ends the
        // string. Index 2 gives "F2".
        names[index][0] = u'F';
        names[index][1] = char16_t(u'0' + index);
        *static_cast<const char16_t**>(argument) = names[index];
        break;
    case EffectFilterCommand::loaded:
        note("3 " + std::to_string(index));
        break;
    case EffectFilterCommand::keyBlock: {
        note("7 " + std::to_string(index));
        const std::uint16_t key = std::uint16_t(0x7000 + index);
        std::memset(keyBlock, 0, sizeof keyBlock);
        // The key sits at byte 8 in the machine's byte order, 0x7002 for index 2. The block is
        // shared, so the next request from any entry overwrites it.
        std::memcpy(keyBlock + 8, &key, 2);
        *static_cast<const void**>(argument) = keyBlock;
        break;
    }
    case EffectFilterCommand::canApply:
        note("2");
        *static_cast<int*>(argument) = canApplyAnswer;
        break;
    case EffectFilterCommand::applyWhole:
        std::snprintf(line, sizeof line, "1 %dx%d rect=%d,%d,%d,%d base=%d out=%d type=%d", r->width, r->height,
                      r->left, r->top, r->right, r->bottom, r->outputBase != nullptr, r->outputRow != nullptr,
                      r->pixelType);
        note(line);
        *static_cast<int*>(argument) = applyWholeAnswer;
        break;
    case EffectFilterCommand::applyBlock: {
        const int bytes = 4;
        const std::size_t rowBytes = std::size_t(r->width) * bytes;
        // The row above the block must still be unfiltered: its block is written back late.
        bool staleAbove = true;
        // A block starting at row 0 has no row above and reports above=1.
        if (r->top > 0) {
            const auto* above = static_cast<const std::uint8_t*>(r->inputRow(r->top - 1, 1));
            staleAbove = unfiltered(above, r->top - 1, r->width);
            r->inputRowDone(r->top - 1);
        }
        bool baseAgrees = true;
        // bottom is inclusive: top 4 and bottom 7 make four rows.
        for (int row = r->top; row <= r->bottom; ++row) {
            const auto* in = static_cast<const std::uint8_t*>(r->inputRow(row, 1));
            auto* out = static_cast<std::uint8_t*>(r->outputRow(row));
            // outputBase must point at row 0 of the image, not of the block, with rows packed
            // tightly: at width 10, row 3 starts 120 bytes in. One mismatch keeps base=0 for the
            // block.
            baseAgrees = baseAgrees && out == r->outputBase + std::size_t(row) * rowBytes;
            for (int x = 0; x < r->width; ++x) {
                // 255 - v never equals v, so a filtered row can't pass for an unfiltered one.
                for (int c = 0; c < 3; ++c) out[4 * x + c] = std::uint8_t(255 - in[4 * x + c]);
                out[4 * x + 3] = 77; // the host must keep the image's own
            }
            r->inputRowDone(row);
            r->outputRowDone(row);
        }
        std::snprintf(line, sizeof line, "4 rows=%d-%d rect=%d,%d base=%d above=%d", r->top, r->bottom, r->left,
                      r->right, baseAgrees, staleAbove);
        note(line);
        break;
    }
    case EffectFilterCommand::parameters:
        note("32 record=" + std::to_string(r != nullptr));
        *static_cast<const EffectFilterDescriptor**>(argument) = &descriptor;
        break;
    case EffectFilterCommand::takeRecord: {
        const auto* stored = *static_cast<const EffectRecordHeader* const*>(argument);
        // The payload follows the header directly and is taken by its size, so it needs no
        // terminator.
        note("33 " + std::to_string(stored->type) + " " + std::to_string(stored->size) + " " +
             std::to_string(stored->key) + " " +
             std::string(reinterpret_cast<const char*>(stored + 1), stored->size));
        break;
    }
    default:
        note("? " + std::to_string(command));
    }
    return 0;
}

} // namespace

#define SPY_EXPORT extern "C" __attribute__((visibility("default")))

// The pointer holds only until the log next changes; copy the text before calling another entry or
// spyReset.
SPY_EXPORT const char* spyLog() { return log.c_str(); }
SPY_EXPORT void spyReset(int canApply, int applyWhole)
{
    log.clear();
    canApplyAnswer = canApply;
    applyWholeAnswer = applyWhole;
}

SPY_EXPORT int FXEntry(int c, EffectFilterRecord* r, void* a) { return entry(0, c, r, a); }
#if !defined(SPY_GAP)
// Leaving this name out does not renumber the others: FXEntry3 still reports index 2.
SPY_EXPORT int FXEntry2(int c, EffectFilterRecord* r, void* a) { return entry(1, c, r, a); }
#endif
SPY_EXPORT int FXEntry3(int c, EffectFilterRecord* r, void* a) { return entry(2, c, r, a); }
#if SPY_ENTRIES > 3
SPY_EXPORT int FXEntry4(int c, EffectFilterRecord* r, void* a) { return entry(3, c, r, a); }
SPY_EXPORT int FXEntry5(int c, EffectFilterRecord* r, void* a) { return entry(4, c, r, a); }
SPY_EXPORT int FXEntry6(int c, EffectFilterRecord* r, void* a) { return entry(5, c, r, a); }
#endif
