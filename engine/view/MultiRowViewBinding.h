#pragma once

namespace norv {

class Renderer3D;
class FlatView2D;
class LayoutOverview;

// Hands the 3D renderer of a multi-row window the other two tabs it shows by display mode (0 the
// layout overview, 2 the 2D view), the number labels all three views share and the flat graphics
// of its own view (through the graphic renderer). The window owns the three and calls this once
// after making them; the two views must outlive the renderer's use of the hooks. The 2D view
// follows the renderer's panorama, view state and modes.
void bindMultiRowViews(Renderer3D& renderer, FlatView2D& flatView, LayoutOverview& overview);

} // namespace norv
