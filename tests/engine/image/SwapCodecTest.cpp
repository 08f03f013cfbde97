/*
 * Checks a run-length codec for blocks of pixel bytes by packet layout, by round trip and by
 * refusal of bad input. A packet is a header byte and its payload: a set high bit means one unit
 * repeated, a clear one means literal units, and the low seven bits hold the count minus one.
 * encode() gives the encoder a buffer of the bound size, and decodeInPieces() drives the streaming
 * decoder from memory, so round trips and damaged codes run through both decoders.
 */
#include "engine/image/SwapCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include <random>
#include <vector>

using namespace norv::QMRenderer;

namespace {

// The return value of encodeSwapRle becomes the vector's size, so a refusal, which is 0, comes
// back as an empty code.
std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& data, int unit)
{
    std::vector<std::uint8_t> code(swapCodeBound(data.size()));
    code.resize(encodeSwapRle(data.data(), data.size(), unit, code.data(), code.size()));
    return code;
}

} // namespace

TEST(SwapCodec, UnitFollowsPixelSize)
{
    // Index 0 is a filler, since the loop starts at 1. Sizes 2, 4 and 6 are their own unit, 8 is
    // handled as two 4-byte units, and the other sizes fall back to single bytes.
    const int expected[17] = {0, 1, 2, 1, 4, 1, 6, 1, 4, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int bpp = 1; bpp <= 16; ++bpp) EXPECT_EQ(swapUnitBytes(bpp), expected[bpp]) << bpp;
}

TEST(SwapCodec, EncodesKnownPackets)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> data;
        int unit;
        std::vector<std::uint8_t> code;
    };
    // 0x83 is a run of 3 + 1 = 4 units and 0x01 a literal of two. In the last case the 4-byte
    // units 1,1,1,1 and 1,1,1,2 differ, so seven equal bytes in a row make no run.
    const Case cases[] = {
        {"literal, run, literal", {1, 2, 3, 3, 3, 3, 4}, 1, {0x01, 1, 2, 0x83, 3, 0x00, 4}},
        {"two equal units stay literal", {5, 5, 6}, 1, {0x02, 5, 5, 6}},
        {"run of 2-byte units", {7, 0, 7, 0, 7, 0, 9, 9}, 2, {0x82, 7, 0, 0x00, 9, 9}},
        {"run of 6-byte units",
         {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6},
         6,
         {0x82, 1, 2, 3, 4, 5, 6}},
        {"units are compared whole", {1, 1, 1, 1, 1, 1, 1, 2}, 4, {0x01, 1, 1, 1, 1, 1, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.data, c.unit), c.code);
    }
}

TEST(SwapCodec, ZeroBlockOf4096BytesTakesEightFullRuns)
{
    const std::vector<std::uint8_t> zeros(4096, 0);
    const std::vector<std::uint8_t> code = encode(zeros, 4);
    // 4096 / 4 = 1024 units, and a header counts up to 128, so eight packets of 1 + 4 bytes make
    // 40.
    ASSERT_EQ(code.size(), 40u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(code[i * 5], 0xFF);
        for (int k = 1; k < 5; ++k) EXPECT_EQ(code[i * 5 + k], 0);
    }
}

// decodeSwapRlePieces over a code held in memory, handed over through a buffer of `capacity`.
bool decodeInPieces(const std::vector<std::uint8_t>& code, int unit, std::size_t capacity,
                    std::vector<std::uint8_t>& out, std::size_t size)
{
    std::vector<std::uint8_t> buffer(capacity);
    const auto read = [&](std::size_t at, std::uint8_t* to, std::size_t n) {
        EXPECT_LE(at + n, code.size());
        std::memcpy(to, code.data() + at, n);
        return true;
    };
    return decodeSwapRlePieces(read, code.size(), unit, buffer.data(), capacity, out.data(), size);
}

TEST(SwapCodec, RoundTripsAndStaysWithinBound)
{
    std::mt19937 rng(7);
    for (int unit : {1, 2, 4, 6}) {
        for (int pattern = 0; pattern < 4; ++pattern) {
            SCOPED_TRACE(testing::Message() << "unit " << unit << " pattern " << pattern);
            // The size is a whole number of units, 1 to 3000 of them, because packets count in
            // units.
            const std::size_t size = std::size_t(unit) * (1 + rng() % 3000);
            std::vector<std::uint8_t> data(size);
            for (std::size_t i = 0; i < size; ++i) {
                switch (pattern) {
                case 0:
                    data[i] = std::uint8_t(rng());
                    break; // photographic noise
                case 1:
                    // Each value lasts 200 units, more than one header can count, so the run has
                    // to be split, for instance into 128 and 72.
                    data[i] = std::uint8_t(i / (unit * 200));
                    break; // long runs, >128 units
                case 2:
                    data[i] = std::uint8_t(rng() % 2);
                    break; // short runs everywhere
                default:
                    data[i] = std::uint8_t((i / unit) % 3 ? 9 : rng());
                    break; // runs of two
                }
            }
            const std::vector<std::uint8_t> code = encode(data, unit);
            ASSERT_FALSE(code.empty());
            EXPECT_LE(code.size(), swapCodeBound(size));
            std::vector<std::uint8_t> back(size, 0xAB);
            ASSERT_TRUE(decodeSwapRle(code.data(), code.size(), unit, back.data(), size));
            EXPECT_EQ(back, data);
            // In pieces through a buffer of one longest packet, or a little more, so packets
            // are cut at every place.
            for (std::size_t extra : {std::size_t(0), std::size_t(1 + rng() % 50)}) {
                std::vector<std::uint8_t> pieces(size, 0xAB);
                EXPECT_TRUE(decodeInPieces(code, unit, 1 + 128 * std::size_t(unit) + extra, pieces, size));
                EXPECT_EQ(pieces, data);
            }
        }
    }
}

TEST(SwapCodec, PiecesStopAtAFailedRead)
{
    const std::vector<std::uint8_t> code = {0x01, 1, 2, 0x81, 3};
    // Three bytes hold exactly the first packet, 0x01 1 2, so the five-byte code needs a second
    // read, which is the one that fails. The count of 2 shows that decoding ends there without a
    // retry.
    std::vector<std::uint8_t> buffer(3), out(4, 0);
    int reads = 0;
    const auto read = [&](std::size_t at, std::uint8_t* to, std::size_t n) {
        if (++reads == 2) return false;
        std::memcpy(to, code.data() + at, n);
        return true;
    };
    EXPECT_FALSE(decodeSwapRlePieces(read, code.size(), 1, buffer.data(), buffer.size(), out.data(), 4));
    EXPECT_EQ(reads, 2);
}

TEST(SwapCodec, EncoderRefusesTooSmallCapacity)
{
    std::vector<std::uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i);
    // 256 different bytes contain no run: two literal packets of 1 + 128 bytes need 258, two more
    // than there is room for.
    std::vector<std::uint8_t> code(data.size());
    EXPECT_EQ(encodeSwapRle(data.data(), data.size(), 1, code.data(), code.size()), 0u);
}

// A slot read back from disk may be damaged; none of these may write past the block or read past
// the code.
TEST(SwapCodec, DecoderRejectsDamagedCode)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> code;
        std::size_t size;
    };
    // The block holds four 1-byte units. 0x84 asks for five, 0x81 fills just two, and 0x83 fills
    // all four and leaves the 0x00 over.
    const Case cases[] = {
        {"empty code", {}, 4},
        {"literal runs past the code", {0x03, 1, 2}, 4},
        {"run without its unit", {0x83}, 4},
        {"run past the block", {0x84, 1}, 4},
        {"literal past the block", {0x04, 1, 2, 3, 4, 5}, 4},
        {"code ends early", {0x81, 1}, 4},
        {"bytes left over", {0x83, 1, 0x00}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight guard bytes follow the block. The decoder is told c.size, so a write past it
        // changes a 0xEE; what a failed decode leaves inside the block is not checked.
        std::vector<std::uint8_t> out(c.size + 8, 0xEE);
        EXPECT_FALSE(decodeSwapRle(c.code.data(), c.code.size(), 1, out.data(), c.size));
        for (std::size_t i = c.size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
        // 129 is the longest packet for 1-byte units, 1 + 128; 4096 holds each of these codes
        // whole.
        for (std::size_t capacity : {std::size_t(129), std::size_t(4096)}) {
            EXPECT_FALSE(decodeInPieces(c.code, 1, capacity, out, c.size));
            for (std::size_t i = c.size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
        }
    }
}
