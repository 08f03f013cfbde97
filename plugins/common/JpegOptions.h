#pragma once

namespace norv::common {

// The JPEG format's options dialog over `parentWindow` (the host's widget, or null): the quality
// of the files the format writes from now on. True when the user chose OK.
bool showJpegOptions(void* parentWindow);

} // namespace norv::common
