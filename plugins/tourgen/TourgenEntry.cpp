// The module's one export.
#include "plugins/tourgen/AppletExport.h"

// extern "C" keeps the exported name unmangled, so a host can find it by plain name.
extern "C" __attribute__((visibility("default"))) std::int64_t
export_applet(int command, AppletExportRecord* record, void** io)
{
    return tourgen::exportApplet(tourgen::appletState(), command, record, io);
}
