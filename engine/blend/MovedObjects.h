#pragma once

// The objects two images of a seam disagree on, taken whole from one side. A person who walked
// between two shots stands in both, at two places of the overlap: what differs is one object in
// two places, and a seam routed round each place on its own may keep the first image's copy on
// one side and the second's on the other, showing the person twice. Every place where the
// images differ broadly is one object here; each is shown whole from one side, and all of them
// from the same side unless an object reaches into a part only one image covers, which then
// decides its side. Showing every place from one image shows one moment, so a moved object
// comes out once or not at all.

#include "engine/blend/BlendMask.h"
#include "engine/image/StreamImage.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace norv::QMRenderer {

class StreamImage;

class MovedObjects
{
public:
    // Which side an object must come from.
    enum class Reach : std::uint8_t
    {
        free,
        first,
        second,
        both
    };

    struct Object
    {
        std::int64_t pixels = 0; // overlap pixels of the object, its clearance included
        std::int64_t core = 0;   // of them, those that disagree clearly
        Reach reach = Reach::free;
        // Of its core, the pixels within the edge's reach of a part only the first, or only the
        // second image covers: a figure across a shot's edge runs along it, a fringe touches it.
        std::int64_t atFirst = 0, atSecond = 0;
        // Summed city-block distances of its pixels to the nearest pixel only the first, or
        // only the second image covers: which side's own part it lies nearer.
        double towardFirst = 0, towardSecond = 0;
        // Of its core, the pixels where the first side shows what its shot and another agreed on
        // far better than the two sides agree here: the shots before saw the place empty.
        std::int64_t seen = 0;
        bool kept = false; // enough of it disagrees clearly to be an object
        int side = -1;     // after claim(): 1 the first image, 0 the second, -1 left to the seam
        // After claim() with shot ranks: the side whose shot ranks higher over most of the
        // object, -1 when they rank alike.
        int prefer = -1;
        // After weigh(): the side that shows the place as its surroundings look (1 the first,
        // 0 the second), so the other holds what moved there; -1 when neither clearly does.
        int empty = -1;
        // Its clearance runs up to a part only one image covers: what faintly disagrees may go
        // on there.
        bool atEdge = false;
    };

    // For row y of the canvas, from x0 on for `count` pixels: each side's luminance.
    using Luminances = std::function<void(int y, int x0, int count, float* first, float* second)>;

    // For row y of the canvas, from x0 on for `count` pixels: how each side's shot ranks as the
    // moment of the whole panorama (higher first; negative: no shot). The first side is the
    // composite of what was blended before, several shots; the second the group, shots of its
    // own.
    using ShotRanks =
        std::function<void(int y, int x0, int count, std::int64_t* first, std::int64_t* second)>;

    // `core` (aw x ah bytes over `area`, nonzero where the images disagree clearly, lone pixels
    // worn away), `faint` (nonzero where they disagree at all) and the seam codes of the canvas
    // (SeamCode: which image covers a pixel). An object is a connected part of the core inside
    // the overlap, of a dozen pixels or more, with the faint disagreement connected to it,
    // grown by the seam's `clearance`; it reaches a side where its core runs up to a pixel only
    // that side covers. `seen` (aw x ah, or empty) is nonzero where the first side shows what
    // two of its shots agreed was there, and the second disagrees with it far more.
    void find(const std::vector<std::uint8_t>& core, const std::vector<std::uint8_t>& faint, int aw, int ah,
              int clearance, const OverlapRect& area, StreamImage& codes, const std::vector<std::uint8_t>& seen = {});

    // Gives each object its side and claims its pixels for it in the seam codes of `mask`
    // (firstOnly or secondOnly in place of both) and in the seam's `cost` (255, no way through),
    // so the seam routed after it passes round the object, as round a user's mask. Every object
    // claimed comes from one side, the moment: the side the objects reaching one side need most
    // (by their clear pixels), else the one whose own part they lie nearer. An object the moment
    // cannot show whole (it reaches the other side's own part, or both) is left to the seam.
    // A small object inside the box of one that comes whole from its own side (a car's wheel apart
    // from the body) is a part of it and comes from that side too.
    // Where one object reaches both sides and others, large beside it, reach each, the overlap
    // disagrees as a near scene seen with parallax does, and nothing is claimed.
    // With `ranks`, an object over which one side's shot ranks clearly higher (by half) comes from
    // that side, unless an object between the same two shots has to come from the other (it runs
    // across that side's own part): then the moment decides there. A person seen by three or four shots
    // is then taken everywhere from the one shot that sees the most of the panorama's overlaps,
    // not from whichever side each pair's seam had chosen (a row's outer shots are one group,
    // and each showed its own copy of a person the middle shot shows once).
    // An object inside the overlap whose place the first side showed as two shots agreed on (a
    // third of its clear pixels `seen`) comes from the first whatever the moment, where the ranks
    // leave it to the moment or the overlap disagrees everywhere: the second holds what moved
    // there, and a third shot saw the place empty.
    // Where a seam before it in the run has shown a copy of what moved, the free upright
    // objects come from the side weigh() found to show their place empty, but for specks beside
    // the others, those reaching to a shot's own part and those wider than tall (a car, whose
    // pale parts come apart from its body).
    void claim(StreamImage& mask, StreamImage& cost, const ShotRanks& ranks = {});

    // After find(): which side of each object shows its place as the rim round it does.
    void weigh(const Luminances& luminances);

    // A run's first seam: no copy shown yet.
    void beginRun() { copyShown = false; }

    const std::vector<Object>& objects() const { return found; }
    void clear();

private:
    // One search with labels of type L; false when its objects outnumber what L can name.
    template <class L>
    bool findWith(std::vector<L>& labels, const std::vector<std::uint8_t>& core, const std::vector<std::uint8_t>& faint,
                  int clearance, const OverlapRect& area, StreamImage& codes, const std::vector<std::uint8_t>& seen);
    // `agreedOnly`: the overlap disagrees everywhere, and only what the first side's shots agreed
    // on is claimed.
    template <class L>
    void weighWith(const std::vector<L>& labels, const Luminances& luminances);
    template <class L>
    void claimWith(const std::vector<L>& labels, StreamImage& mask, StreamImage& cost, const ShotRanks& ranks,
                   bool agreedOnly);
    // Sets each object's `prefer`; returns the two ranks of the shots each object lies between.
    template <class L>
    std::vector<std::pair<std::int64_t, std::int64_t>> preferByRank(const std::vector<L>& labels,
                                                                    const ShotRanks& ranks);
    // Where the objects' sides leave the seam to route alone: nothing to claim.
    bool claimsNothing() const;
    // An object inside the overlap whose place the first side's shots agreed on.
    static bool agreedEmpty(const Object& o);

    OverlapRect box;
    int width = 0, height = 0;
    // Over the box: 0 none, the largest value too small, else object index + 1. Two bytes a
    // pixel while the objects are fewer than 65535 (almost always), four beyond.
    std::vector<std::uint16_t> narrowLabel;
    std::vector<std::int32_t> wideLabel;
    std::optional<OutsideHold> labelHold;
    std::vector<Object> found;
    bool copyShown = false; // a seam of the run has shown a copy
};

} // namespace norv::QMRenderer
