#pragma once

#include "plugins/abi/AppletHotspotAbi.h"

#include <vector>

namespace norv {

class HotspotList;

// The document's hotspots in the form the web export library reads (the record's hotspotList).
// A snapshot: it copies what the export needs, so it stays valid while the export runs whatever
// the list does. Owned by the caller of the export; not copyable, since the list points into it.
class AppletHotspots
{
public:
    // Null or empty lists give no entries.
    explicit AppletHotspots(const HotspotList* hotspots);
    AppletHotspots(const AppletHotspots&) = delete;
    AppletHotspots& operator=(const AppletHotspots&) = delete;

    // What WebExportDocument::hotspotList takes: the entry list, or null when there is none.
    void* recordList();
    const std::vector<AppletHotspot>& entries() const { return entries_; }

private:
    std::vector<AppletHotspot> entries_;
    std::vector<const AppletHotspot*> pointers_;
    AppletHotspotList list_{nullptr, nullptr};
};

} // namespace norv
