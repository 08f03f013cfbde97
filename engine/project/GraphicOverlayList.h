#pragma once

#include <memory>
#include <string>
#include <vector>

namespace norv {

// Where a newly added graphic's camera looks, in degrees.
struct GraphicCamera
{
    static constexpr double yaw = 160.0;
    static constexpr double pitch = -10.0;
    static constexpr double roll = 0.0;
    static constexpr double fieldOfView = 40.0; // horizontal
};

// One picture placed on the panorama. The entry is shared: the renderers draw from a copy of the
// list that shares the entries, and a picture must outlive whichever list lets go of it last.
template <class Entry> struct GraphicOverlayOf
{
    std::shared_ptr<Entry> entry;
    bool flag = false; // stored in project files
    double x = 0.0;    // centre, normalised panorama coordinates
    double y = 0.0;
    double size = 0.0; // relative to the panorama
    double angle = 0.0;
    double x2 = 0.0, y2 = 0.0, size2 = 0.0, angle2 = 0.0; // a second set, equal to the first when added
    std::u16string path;
};

// The graphics of a panorama in insertion order. Entry is the image list's entry type; the list
// needs two functions for it, found by argument-dependent lookup:
//   void placeGraphicEntry(Entry&)                         - camera of a new graphic (GraphicCamera)
//   std::shared_ptr<Entry> copyGraphicEntry(const Entry&)  - an independent copy
template <class Entry> class GraphicOverlayListOf
{
public:
    using Overlay = GraphicOverlayOf<Entry>;

    GraphicOverlayListOf() = default;
    // A deep copy with its own entries and no selection (the graphics tool's edit snapshot).
    GraphicOverlayListOf(const GraphicOverlayListOf& other) : shown(other.shown)
    {
        items.reserve(other.items.size());
        for (const Overlay& o : other.items) {
            Overlay copy = o;
            if (o.entry) copy.entry = copyGraphicEntry(*o.entry);
            items.push_back(std::move(copy));
        }
    }
    GraphicOverlayListOf& operator=(const GraphicOverlayListOf&) = delete;

    // Appends a graphic centred at (x, y); returns its index. A null entry is appended as it is.
    int add(std::shared_ptr<Entry> entry, std::u16string path, double x, double y, double size)
    {
        if (entry) placeGraphicEntry(*entry);
        Overlay o;
        o.entry = std::move(entry);
        o.x = o.x2 = x;
        o.y = o.y2 = y;
        o.size = o.size2 = size;
        o.path = std::move(path);
        items.push_back(std::move(o));
        return int(items.size()) - 1;
    }

    void clear()
    {
        items.clear();
        items.shrink_to_fit();
    }

    // Replaces the target's graphics by copies of these that share the entries.
    void copyInto(GraphicOverlayListOf& target) const
    {
        if (&target != this) target.items = items;
    }

    std::vector<Overlay> items;
    bool shown = true;
    int selectedIndex = -1;
};

} // namespace norv
