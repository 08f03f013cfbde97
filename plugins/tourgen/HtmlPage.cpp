#include "plugins/tourgen/HtmlPage.h"

#include "plugins/tourgen/ExportPaths.h"

#include "platform/files.h"
#include "platform/paths.h"


namespace tourgen {

namespace {

constexpr const char* noscriptLine =
    "<noscript><div style=\"color: red; width: 30%; border: 1px solid red; padding: 4px; font-family: "
    "sans-serif;\">Um dieses Panorama zu sehen, muss JavaScript im Browser eingeschaltet "
    "sein.</div></noscript>";

std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string escapeAttribute(std::string text)
{
    text = replaceAll(std::move(text), "&", "&amp;");
    return replaceAll(std::move(text), "\"", "&quot;");
}

// What stripping tags left of '<' and '>' (a lone "a < b") must not open an element, and a typed
// '&' ("Haus &amp; Hof") shows as typed, never read as the start of a character reference.
std::string escapeText(std::string text)
{
    text = replaceAll(std::move(text), "&", "&amp;");
    text = replaceAll(std::move(text), "<", "&lt;");
    return replaceAll(std::move(text), ">", "&gt;");
}

// A file name relative to the page as a URL path: '#', '?', '%' and spaces would otherwise end or
// change the reference the browser resolves. "/" separates folders and stays.
std::string encodeUrlPath(std::string_view utf8)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Inside a double-quoted JavaScript string in a script element.
std::string escapeScriptString(std::string text)
{
    text = replaceAll(std::move(text), "\\", "\\\\");
    text = replaceAll(std::move(text), "\"", "\\\"");
    text = replaceAll(std::move(text), "<", "\\x3C");
    text = replaceAll(std::move(text), "\n", "\\n");
    return replaceAll(std::move(text), "\r", "\\r");
}

} // namespace

std::string toUtf8String(std::u16string_view text)
{
    return platform::toUtf8(text);
}

std::string stripHtmlTags(std::string_view utf8)
{
    if (utf8.empty()) return {};
    // Only what a browser reads as markup: a tag opens with a letter (or '/' and a letter), a
    // comment or declaration with '!', a processing instruction with '?'. A '<' before anything
    // else ("a < b > c", "<3") is text, and stays for the page to show.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const std::size_t n = utf8.size();
    std::string text;
    text.reserve(n);
    for (std::size_t i = 0; i < n;) {
        if (utf8[i] == '<' && i + 1 < n) {
            const char c = utf8[i + 1];
            const bool opens = letter(c) || c == '!' || c == '?' || (c == '/' && i + 2 < n && letter(utf8[i + 2]));
            // A tag that never closes is text too.
            if (const std::size_t close = opens ? utf8.find('>', i + 1) : std::string_view::npos;
                close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        text += utf8[i++];
    }
    return text;
}

std::string htmlPageText(std::u16string_view paramName, std::u16string_view paramReference,
                         const AppletExportRecord& record, const AppletSettings& settings)
{
    const std::u16string file = fileNameOfWidePath(paramName);
    const std::string preview = escapeAttribute(encodeUrlPath(
        toUtf8String(replaceExtension(file, u"") + u"_tiles/" + replaceExtension(file, u"_thumb.jpg"))));
    const std::string stripped = stripHtmlTags(toUtf8String(settings.Title));
    // A page without a title of its own is named after its panorama, so that a browser's tab and a
    // screen reader have a name for it.
    const std::string shownTitle = stripped.empty() ? toUtf8String(replaceExtension(file, u"")) : stripped;
    const std::string title = "<title>" + escapeText(shownTitle.empty() ? "Panorama" : shownTitle) + "</title>\n";
    const std::string reference = escapeScriptString(encodeUrlPath(toUtf8String(paramReference)));
    const std::string options = settings.ShowWebGLWarning
                                    ? "html5:\"viewport_fit_cover\""
                                    : "html5:\"viewport_fit_cover|disable_webgl_warning\"";
    const std::string insert =
        "<script>quilloViewer.insert(\"quilloViewerID\",\"" + reference + "\",{" + options + "});</script>";
    std::string page;
    auto line = [&](std::string_view indent, const std::string& text) {
        page.append(indent).append(text).append("\r\n");
    };
    const std::string head = "<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\">";
    // Without it phones lay the page out for a desktop width and shrink the viewer's controls.
    const std::string viewport = "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, "
                                 "viewport-fit=cover\">";
    const std::string ogImage = "<meta property=\"og:image\" content=\"" + preview + "\">";
    // The title text ends with its own line feed, written as CR LF like every other.
    const std::string titleText = replaceAll(title, "\n", "\r\n");
    if (record.pageFullWindow != 0) {
        line("", "<!DOCTYPE HTML>");
        line("  \t   ", "<html lang=\"de\"><head>");
        line("\t    ", head);
        line("\t    ", viewport);
        line("\t\t", ogImage);
        line("\t\t", titleText + "\t\t</head>");
        line("\t\t", "<body>");
        line("\t\t\t \t",
             "<div style=\"margin: 0 auto; height: 100%; overflow:hidden; text-align: center;\">");
        line("\t\t\t\t", noscriptLine);
        line("\t\t\t\t",
             "<div id=\"quilloViewerID\" style=\"position: absolute; left: 0px; top: 0px; width: 100%; "
             "height: 100%;\"></div>");
        line("\t\t\t\t", "<script src=\"quilloViewer.js\"></script>");
        line("\t\t\t\t", insert);
        line("\t\t\t", "</div>");
        line("\t\t", "</body></html>");
    } else {
        const bool relative = record.pageRelativeSize != 0;
        const std::string width =
            std::to_string(relative ? record.pageWidthPercent : record.pageWidthPx) + (relative ? "%" : "px");
        const std::string height =
            std::to_string(relative ? record.pageHeightVh : record.pageHeightPx) + (relative ? "vh" : "px");
        line("", "<!DOCTYPE HTML>");
        line("  \t\t   ", "<html lang=\"de\"><head>");
        line("\t\t    ", head);
        line("\t\t    ", viewport);
        line("\t\t\t", ogImage);
        line("\t\t\t", titleText + "\t\t\t</head>");
        line("\t\t\t", "<body style=\"margin: 0px;\">");
        line("\t\t\t\t", "<div style=\"margin: 0 auto; width: " + width + "; height: " + height +
                             "; text-align: center;\">");
        line("\t\t\t\t", noscriptLine);
        line("\t\t\t\t",
             "<div id=\"quilloViewerID\" style=\"position: relative; margin: auto; padding: 0px; left: "
             "0px; top: 0px; width: 100%; height: 100%;\"></div>");
        line("\t\t\t\t", "<script src=\"quilloViewer.js\"></script>");
        line("\t\t\t\t", insert);
        line("\t\t\t\t", "</div>");
        line("\t\t\t", "</body></html>");
    }
    return page;
}

int writeHtmlPage(std::u16string_view pagePath, std::u16string_view paramName,
                  std::u16string_view paramReference, const AppletExportRecord& record,
                  const AppletSettings& settings)
{
    const std::string page = htmlPageText(paramName, paramReference, record, settings);
    return platform::writeFileAtomically(platform::toUtf8(pagePath), page, 0644) ? 1 : 0;
}

} // namespace tourgen
