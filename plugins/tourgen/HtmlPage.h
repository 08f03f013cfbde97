#pragma once

// The web page of an export: loads the viewer script and starts the viewer on the parameter file,
// either filling the window or in a centred box.

#include "plugins/tourgen/AppletExportState.h"

#include <string>
#include <string_view>

namespace tourgen {

std::string toUtf8String(std::u16string_view text);
// Removes every "<...>" tag; an empty text stays empty.
std::string stripHtmlTags(std::string_view utf8);

// The page's bytes (UTF-8, CR LF line ends). paramName: the parameter file's name, which names the
// tiles folder and its thumbnail; paramReference: what the page hands the viewer. Texts are escaped
// for where they land (attribute, JavaScript string, element text); ordinary names pass unchanged.
std::string htmlPageText(std::u16string_view paramName, std::u16string_view paramReference,
                         const AppletExportRecord& record, const AppletSettings& settings);

// Writes the page atomically; 1 when written, 0 when not (nothing is left at the path then).
int writeHtmlPage(std::u16string_view pagePath, std::u16string_view paramName,
                  std::u16string_view paramReference, const AppletExportRecord& record,
                  const AppletSettings& settings);

} // namespace tourgen
