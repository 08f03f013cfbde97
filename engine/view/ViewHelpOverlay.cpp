/*
 * Builds the help panel in the view's top right corner: title, tips and notice are chosen from the
 * help context, painted once into a cached picture and blended onto the canvas at each draw. The
 * draw call renders the panel again when the context changes, when a click has marked it stale, or
 * when a resized view makes it open or close by itself. The panel picture keeps an alpha byte that
 * the blending reads as a marker. The clickable area has the size of the panel as last rendered,
 * so hit tests depend on a preceding draw.
 */
#include "engine/view/ViewHelpOverlay.h"

#include "engine/host/AppSettings.h"
#include "engine/view/ViewState.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdint>

namespace norv {

namespace {

// The German text is itself the lookup key. Qt returns it unchanged when no translation is loaded,
// and altering a text detaches it from its translations.
QString tr(const char* text) { return QCoreApplication::translate("ViewHelpOverlay", text); }

// The top byte 0x80 is no part of the visible colour in an RGB32 picture. draw reads it back and
// mixes these pixels with the canvas.
constexpr std::uint32_t panelFill = 0x80202020;

// Sized in pixels, not points, so that text height follows the overlay's own scale and matches the
// measured layout.
QFont panelFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    if (bold) font.setWeight(QFont::Bold);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Our own arrow icons: a white arrow on transparent ground pointing down-left (expand) or
// up-right (collapse).
QImage arrowIcon(int side, bool downLeft)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // A new QImage has undefined contents. The clear ground is also what copyOpaquePixels skips,
    // so only the strokes reach the panel.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QPen(Qt::white, std::max(1, side / 8)));
    // The shaft runs between 20 and 80 percent of the side. For side 16 that is 3.2 to 12.8, and
    // the two head strokes end at 7.2 and 8.8.
    const double a = side * 0.2, b = side * 0.8;
    if (downLeft) {
        p.drawLine(QPointF(b, a), QPointF(a, b));
        p.drawLine(QPointF(a, b), QPointF(a, side * 0.45));
        p.drawLine(QPointF(a, b), QPointF(side * 0.55, b));
    } else {
        p.drawLine(QPointF(a, b), QPointF(b, a));
        p.drawLine(QPointF(b, a), QPointF(side * 0.45, a));
        p.drawLine(QPointF(b, a), QPointF(b, side * 0.55));
    }
    return image;
}

// A two-button mouse whose buttons are labelled A and B, 64 x 64 pixels.
QImage mousePicture()
{
    // The size is fixed and does not follow the display scale; renderPanel reserves the same 64
    // pixels and centres by them.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(0x50, 0x50, 0x50));
    p.drawRoundedRect(QRectF(14, 4, 36, 56), 16, 16);
    p.drawLine(QPointF(14, 26), QPointF(50, 26));
    p.drawLine(QPointF(32, 4), QPointF(32, 26));
    QFont font = panelFont(12, true);
    p.setFont(font);
    p.drawText(QRectF(14, 6, 18, 20), Qt::AlignCenter, QStringLiteral("A"));
    p.drawText(QRectF(32, 6, 18, 20), Qt::AlignCenter, QStringLiteral("B"));
    return image;
}

// Copies pixels whole, without blending, and clips at the target's borders. Both images must have
// 32 bits per pixel, since rows are read as integers. The source's alpha byte goes along, so a
// half-transparent edge pixel is still recognised and mixed in draw.
void copyOpaquePixels(QImage& target, const QImage& source, int x0, int y0, bool swapRedBlue)
{
    for (int y = 0; y < source.height(); ++y) {
        if (y0 + y < 0 || y0 + y >= target.height()) continue;
        const auto* from = reinterpret_cast<const std::uint32_t*>(source.constScanLine(y));
        auto* to = reinterpret_cast<std::uint32_t*>(target.scanLine(y0 + y));
        for (int x = 0; x < source.width(); ++x) {
            if (x0 + x < 0 || x0 + x >= target.width() || (from[x] >> 24) == 0) continue;
            std::uint32_t v = from[x];
            // Exchanges the lowest and the third byte and leaves alpha and green: 0xFF112233
            // becomes 0xFF332211.
            if (swapRedBlue) v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
            to[x0 + x] = v;
        }
    }
}

} // namespace

QString helpTitle(const HelpContext& c)
{
    // Stages fall into three ranges here and in the tips: up to 1 is import, 2 to 11 editing, 12
    // and above finished.
    const bool early = c.stage <= 1, done = c.stage >= 12;
    switch (c.kind) {
    case 1:
        return early ? tr("Dokument zusammenfügen - Einzelbilder importieren")
               : done ? tr("Dokument zusammenfügen - Nachbearbeiten und ausgeben")
                      : tr("Dokument zusammenfügen - Bearbeiten und fertigstellen");
    case 2:
        if (early) return tr("Panorama - Einzelbilder importieren");
        // The mode is examined before the finished stage, so a special mode keeps its own title
        // even at stage 12; just the default branch distinguishes the two.
        switch (c.mode) {
        case 3: return tr("Panorama - Bildausrichtung bearbeiten");
        case 4: return tr("Panorama - Helligkeitskorrektur ändern");
        case 7: return tr("Panorama - Horizont begradigen");
        case 8: return tr("Panorama - Grafiken einfügen");
        case 12: return tr("Panorama - HDR-Berechnung konfigurieren");
        case 13: return tr("Panorama - Nachbearbeiten");
        default:
            return done ? tr("Panorama - Nachbearbeiten und ausgeben") : tr("Panorama - Bearbeiten und fertigstellen");
        }
    // Every kind other than 1 and 2 ends here as the single-row case. An imported panorama gets
    // its own wording after the import stage.
    default:
        if (early) return tr("Einreihiges Panorama - Einzelbilder importieren");
        if (done)
            return c.imported ? tr("Panorama nachbearbeiten und ausgeben")
                              : tr("Einreihiges Panorama - Nachbearbeiten und ausgeben");
        return c.imported ? tr("Panorama bearbeiten und fertigstellen")
                          : tr("Einreihiges Panorama - Bearbeiten und fertigstellen");
    }
}

// Picks the text by narrowing down: the finished stage first, for every kind, then the kind, then
// the import stage, and last the display and mode. The order matters, because later branches take
// the earlier cases as settled.
QString helpTips(const HelpContext& c)
{
    if (c.stage >= 12)
        return tr("Das Panorama kann nun mit 'Speichern' in verschiedenen Formaten ausgegeben oder ausgedruckt werden.\n\n"
                  "Sie können das Panoramabild noch mit 'Optimieren' und 'Skalieren' nachbearbeiten oder es mittels "
                  "'Hotspots' zum Teil einer virtuellen Tour machen.\n\n"
                  "Ebenso können Sie mit 'Bearbeiten' oder 'Berechnen/Zuschneiden' nochmal zurückgehen und Korrekturen "
                  "am Panorama vornehmen");
    const bool early = c.stage <= 1;
    if (c.kind == 1)
        return early ? tr("Mit 'Importieren...' können die Teilbilder des Dokuments geladen werden.\n\n"
                          "Ordnen Sie die Bilder dann zunächst in der korrekten Reihenfolge an und drehen Sie die "
                          "Bilder ggf. in die passende Lage.\n\nFahren Sie dann mit dem 'Ausrichten' der Bilder fort.")
                     : tr("Die Darstellung zeigt nun eine Vorschau des Dokuments.\n\n"
                          "Sie können Korrekturen mit den Funktionen unter 'Bearbeiten' vornehmen oder das "
                          "Zusammenfügen mittels 'Berechnen/Zuschneiden' abschließen.");
    if (c.kind != 2)
        return early ? tr("Mit 'Importieren...' können die Einzelbilder für das Panorama geladen werden.\n\n"
                          "Ordnen Sie die Bilder dann zunächst in der korrekten Reihenfolge an und drehen Sie die "
                          "Bilder ggf. in die passende Lage.\n\n"
                          "Fahren Sie dann mit dem Einstellen der 'Vorgaben' oder 'Ausrichten' zum Panorama fort.")
                     : tr("Die Darstellung zeigt nun eine Vorschau des Panoramas.\n\n"
                          "Sie können Korrekturen am Panorama mit den Funktionen unter 'Bearbeiten' vornehmen oder "
                          "das Panorama mittels 'Berechnen/Zuschneiden' fertigstellen.");
    if (early)
        return tr("Mit 'Importieren...' können die Einzelbilder für das Panorama geladen werden.\n\n"
                  "Die Bilder können in beliebiger Reihenfolge und Lage vorliegen.\n\n"
                  "Fahren Sie dann mit dem Einstellen der 'Vorgaben' oder 'Ausrichten' zum Panorama fort.");
    // The overview of single images has no mouse controls to explain, so the mode plays no part in
    // it.
    if (c.displayMode == 0)
        return tr("Übersicht über die Einzelbilder.\n\n"
                  "Sie können Korrekturen am Panorama mit den Funktionen unter 'Bearbeiten' vornehmen oder das "
                  "Panorama mittels 'Berechnen/Zuschneiden' fertigstellen.");
    if (c.displayMode == 2) {
        switch (c.mode) {
        case 3:
            return tr("Steuerung der 2D-Ansicht:\n\n-(A) Linke Maustaste:\nBild greifen und verschieben oder an der "
                      "Ecke eines Bildes greifen und drehen\n-(B) Rechte Maustaste: Ansicht scrollen");
        case 8:
            return tr("Steuerung der 2D-Ansicht:\n\n-(A) Linke Maustaste:\nGrafik greifen und verschieben, an einer "
                      "Ecke greifen und drehen oder an einer Kante greifen und die Größe ändern\n-(B) Rechte "
                      "Maustaste: Ansicht scrollen");
        case 4:
            return tr("Steuerung der 2D-Ansicht:\n\n-(A) Linke Maustaste: Einzelbild auswählen\n-(B) Rechte "
                      "Maustaste: Ansicht scrollen");
        case 7:
            return tr("Steuerung der 2D-Ansicht:\n\n-(A) Linke Maustaste: Panorama greifen und verschieben oder "
                      "drehen\n-(B) Rechte Maustaste: Ansicht scrollen");
        default:
            return tr("Steuerung der 2D-Ansicht:\n\n-(A) Linke Maustaste: Ansicht scrollen\n-(B) Rechte Maustaste: "
                      "Ansicht scrollen\n\nDie Darstellung zeigt eine Vorschau des Panoramas.\n\n"
                      "Sie können Korrekturen am Panorama mit den Funktionen unter 'Bearbeiten' vornehmen oder das "
                      "Panorama mittels 'Berechnen/Zuschneiden' fertigstellen.");
        }
    }
    // Mode 7 has a text of its own in the 2D display and takes the general camera text here.
    switch (c.mode) {
    case 3:
        return tr("Steuerung der 3D-Ansicht:\n\n-(A) Linke Maustaste:\nBild greifen und verschieben oder an der Ecke "
                  "eines Bildes greifen und drehen\n-(B) Rechte Maustaste: Kamera bewegen\n- Mausrad: "
                  "einzoomen/auszoomen");
    case 8:
        return tr("Steuerung der 3D-Ansicht:\n\n-(A) Linke Maustaste:\nGrafik greifen und verschieben, an einer Ecke "
                  "greifen und drehen oder an einer Kante greifen und die Größe ändern\n-(B) Rechte Maustaste: "
                  "Kamera bewegen\n- Mausrad: einzoomen/auszoomen");
    case 4:
        return tr("Steuerung der 3D-Ansicht:\n\n-(A) Linke Maustaste: Einzelbild auswählen\n-(B) Rechte Maustaste: "
                  "Kamera bewegen\n- Mausrad: einzoomen/auszoomen");
    default:
        return tr("Steuerung der 3D-Ansicht:\n\n-(A) Linke Maustaste: Kamera bewegen\n-(B) Rechte Maustaste: Kamera "
                  "bewegen\n- Mausrad: einzoomen/auszoomen\n\nDie Darstellung zeigt eine Vorschau des "
                  "Panoramas.\n\nSie können Korrekturen am Panorama mit den Funktionen unter 'Bearbeiten' vornehmen "
                  "oder das Panorama mittels 'Berechnen/Zuschneiden' fertigstellen.");
    }
}

// An empty result makes renderPanel leave out the whole notice block, with its line and its
// height.
QString helpNotice(const HelpContext& c)
{
    // The reduced quality is worth a notice during editing, stages 2 to 11, and not for an
    // imported panorama.
    if (c.stage < 2 || c.stage > 11 || c.imported) return {};
    if (c.kind == 2) {
        const int m = c.mode;
        // For kind 2 the notice is confined to the plain preview. Stage 5 with display mode 2 and
        // mode 0 shows it; the same stage with mode 3 does not.
        if (c.displayMode == 0 || m == 3 || m == 4 || m == 7 || m == 8 || m == 12 || m == 13) return {};
        return tr("Die Darstellung zeigt die ausgerichteten Bilder in reduzierter Auflösung, noch nicht die "
                  "endgültige Qualität des Panoramas. Diese wird erst mit 'Berechnen/Zuschneiden' erreicht.");
    }
    return tr("Die Darstellung zeigt eine verkleinerte Vorschau und noch nicht die endgültige Qualität des "
              "Panoramas. Diese wird erst mit 'Berechnen/Zuschneiden' erreicht.");
}

ViewHelpOverlay::ViewHelpOverlay(double dpiScale_, const ViewState* view_)
    : panelWidth(int(148 * dpiScale_ + 0.5)), panelMaxHeight(int(640 * dpiScale_ + 0.5)), view(view_),
      sizeImage(10, 10, QImage::Format_RGB32), panelImage(10, 10, QImage::Format_RGB32),
      hitWidth(int(100 * dpiScale_ + 0.5)), hitHeight(int(50 * dpiScale_ + 0.5)), dpiScale(dpiScale_)
{
    textFont = panelFont(px(11), false);
    titleFont = panelFont(px(11), true);
    noticeFont = panelFont(px(9), false);
    expandImage = arrowIcon(px(16), true);
    collapseImage = arrowIcon(px(16), false);
    mouseImage = mousePicture();
    // The starting state comes from the setting that toggle writes, so an overlay made later opens
    // as the user last left it.
    collapsed = !appSettings.overlayTooltip;
}

// Judges by the context and expandedHeight of the last rendering, so renderPanel has to set both
// before it asks. An unknown viewport size counts as roomy.
bool ViewHelpOverlay::cramped() const
{
    // A view lower than the open panel (a small screen's) would cut its text and have the
    // panorama run under it, and the image graph narrower than six panels its banner: there the
    // panel shows closed until the user opens it.
    if (userChose || !view || view->viewportSize[0] <= 0 || view->viewportSize[1] <= 0) return false;
    // With a panel 148 wide, the overview counts as too narrow below 888 pixels; the other
    // displays are judged by height alone.
    return view->viewportSize[1] < expandedHeight || (context.displayMode == 0 && view->viewportSize[0] < 6 * panelWidth);
}

// The view's own size takes precedence over the canvas. Without either the width is 0, and then no
// point with x from 0 upwards can hit the panel.
int ViewHelpOverlay::viewportWidth(const QImage* canvas) const
{
    if (view && view->viewportSize[0] > 0) return view->viewportSize[0];
    return canvas ? canvas->width() : 0;
}

bool ViewHelpOverlay::hitToggle(int x, int y) const
{
    const int w = viewportWidth(nullptr);
    // The area hangs on the right edge and excludes its far borders: at width 1000 and a closed
    // panel of 22 it covers x 978 to 999 and y 0 to 21. When open, the whole panel is clickable.
    return visible && x >= w - hitWidth && x < w && y >= 0 && y < hitHeight;
}

int ViewHelpOverlay::toggle(int dirty[4], int, int button)
{
    // An ignored click leaves dirty unset, and the result is 0 either way, so the caller cannot
    // tell from it whether the area was filled.
    if (!visible || button != 1) return 0;
    clickInProgress = true;
    // The click turns what is shown, also a panel a small view showed closed, and from then on
    // the user's choice holds at any size.
    collapsed = !shownCollapsed;
    userChose = true;
    appSettings.overlayTooltip = !collapsed;
    // The click itself paints nothing; this flag has the next draw render the panel in its new
    // state.
    contentValid = false;
    const int w = viewportWidth(nullptr);
    // Covers the largest possible panel, not the current one, so that closing also repaints the
    // ground an open panel had covered.
    dirty[0] = w - panelWidth;
    dirty[1] = 0;
    dirty[2] = w;
    dirty[3] = panelMaxHeight;
    return 0;
}

void ViewHelpOverlay::renderPanel(const HelpContext& c)
{
    if (!visible) return;
    // Stored before cramped() is called below, and also what draw later compares with to notice a
    // change.
    context = c;
    contentValid = true;
    // Fills just the clickable area, reading hitWidth and hitHeight when called, so both must be
    // set beforehand. Filling also wipes what an earlier rendering left there.
    auto fillPanel = [&] {
        for (int y = 0; y < std::min(hitHeight, panelImage.height()); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(panelImage.scanLine(y));
            std::fill_n(row, std::min(hitWidth, panelImage.width()), panelFill);
        }
    };
    const auto drawCollapsed = [&] {
        shownCollapsed = true;
        // 22 is the 16 pixel arrow with a margin of 3 on either side.
        hitWidth = hitHeight = px(22);
        fillPanel();
        copyOpaquePixels(panelImage, expandImage, px(3), hitHeight - px(3) - expandImage.height(), false);
    };
    // Leaves before any text is measured, so expandedHeight keeps its earlier value. draw
    // accordingly does not ask cramped() while the panel is collapsed.
    if (collapsed) {
        drawCollapsed();
        return;
    }
    const QString title = helpTitle(c), tips = helpTips(c), notice = helpNotice(c);
    const int flags = Qt::TextWordWrap;
    const QFontMetrics titleMetrics(titleFont), textMetrics(textFont), noticeMetrics(noticeFont);
    auto wrappedHeight = [&](const QFontMetrics& m, int width, const QString& text, int align) {
        // The height of 100000 is in effect unlimited, so the result is the full wrapped height.
        // The widths passed in must equal those of the drawing rectangles below, or the lines
        // would break differently than measured.
        return m.boundingRect(QRect(0, 0, width, 100000), flags | align, text).height();
    };
    // The cap applies to the text and the padding is added afterwards: at scale 1 a height of 28
    // gives 34, and one of 80 gives 64 + 6 = 70.
    const int titleHeight =
        std::min(px(64), wrappedHeight(titleMetrics, panelWidth - 2 * px(4), title, Qt::AlignHCenter)) + px(6);
    // Holds in just those cases where the tips explain the buttons (A) and (B), which the picture
    // labels.
    const bool mouseShown = c.kind == 2 && c.stage >= 2 && c.stage <= 11 && c.displayMode != 0;
    const int pictureHeight = px(16) + (mouseShown ? 64 : 0);
    const int tipsHeight = std::min(px(320), wrappedHeight(textMetrics, panelWidth - 2 * px(6), tips, Qt::AlignLeft)) + px(12);
    const int noticeHeight =
        notice.isEmpty() ? 0
                         : std::min(px(96), wrappedHeight(noticeMetrics, panelWidth - 2 * px(10), notice, Qt::AlignLeft)) + px(8);
    // The last px(22) is the strip for the arrow at the bottom. At scale 1 a title of 34, a
    // picture of 80, tips of 200 and a notice of 50 add up to 34 + 4 + 80 + 200 + 50 + 22 = 390.
    expandedHeight = std::min(titleHeight + px(4) + pictureHeight + tipsHeight + noticeHeight + px(22), panelMaxHeight);
    // Remembered so that draw can see when a resized view would now decide differently.
    shownCramped = cramped();
    if (shownCramped) {
        drawCollapsed();
        return;
    }
    shownCollapsed = false;
    hitWidth = panelWidth;
    hitHeight = expandedHeight;
    fillPanel();
    copyOpaquePixels(panelImage, collapseImage, px(3), hitHeight - px(3) - collapseImage.height(), false);

    QPainter painter(&panelImage);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    // Every text five times: grey up-left, darker grey below, black right, white in place.
    auto shadowText = [&](const QRect& r, int align, const QString& text, const QFont& font) {
        painter.setFont(font);
        // The offset grows with the scale, and the white pass must stay last, or the shadows would
        // cover the letters.
        const int u = px(1);
        const struct
        {
            int dx, dy;
            QRgb colour;
        } passes[] = {{-u, 0, 0x909090}, {0, -u, 0x909090}, {0, u, 0x606060}, {u, 0, 0x000000}, {0, 0, 0xFFFFFF}};
        for (const auto& p : passes) {
            // QColor::fromRgb ignores the alpha of its argument, so these colours without an alpha
            // byte still paint opaque.
            painter.setPen(QColor::fromRgb(p.colour));
            painter.drawText(r.translated(p.dx, p.dy), flags | align, text);
        }
    };
    // A white line with a black one directly below stays visible on light and dark ground alike.
    auto separator = [&](int y) {
        painter.setPen(Qt::white);
        painter.drawLine(px(6), y, panelWidth - px(6), y);
        painter.setPen(Qt::black);
        painter.drawLine(px(6), y + 1, panelWidth - px(6), y + 1);
    };
    const int titleTop = px(4);
    shadowText(QRect(px(4), titleTop, panelWidth - 2 * px(4), titleHeight), Qt::AlignHCenter, title, titleFont);
    const int titleEnd = titleTop + titleHeight;
    separator(titleEnd - px(2));
    // Painting ends before the pixels are written directly. Starting again resets the painter's
    // state, which is why the hint is set a second time.
    painter.end();
    if (mouseShown) {
        QImage picture = mouseImage.convertToFormat(QImage::Format_ARGB32);
        // Centred across the panel: (148 - 64) / 2 = 42 at scale 1, where the 16 spare pixels
        // leave 8 above and 8 below.
        copyOpaquePixels(panelImage, picture, (panelWidth - 64) / 2, titleEnd + 8, true);
    }
    painter.begin(&panelImage);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    const int tipsTop = titleEnd + pictureHeight;
    shadowText(QRect(px(6), tipsTop, panelWidth - 2 * px(6), tipsHeight), Qt::AlignLeft, tips, textFont);
    if (!notice.isEmpty()) {
        const int lineY = tipsTop + tipsHeight;
        separator(lineY);
        shadowText(QRect(px(10), lineY + px(6), panelWidth - 2 * px(10), noticeHeight), Qt::AlignLeft, notice, noticeFont);
    }
}

void ViewHelpOverlay::draw(const HelpContext& c, QImage& canvas, const int exposed[4])
{
    const bool contextChanged = c.kind != context.kind || c.stage != context.stage || c.mode != context.mode ||
                                c.displayMode != context.displayMode || c.imported != context.imported;
    // Holds on the first draw because of the placeholder images. The new pictures have no contents
    // yet, so rendering follows without further tests.
    if (sizeImage.width() != panelWidth || sizeImage.height() != panelMaxHeight) {
        sizeImage = QImage(panelWidth, panelMaxHeight, QImage::Format_RGB32);
        panelImage = QImage(panelWidth, panelMaxHeight, QImage::Format_RGB32);
        renderPanel(c);
    } else if (!contentValid || contextChanged || (!collapsed && cramped() != shownCramped)) {
        // Besides a stale or changed context, a resize alone can lead here, when an uncollapsed
        // panel no longer fits or fits again.
        renderPanel(c);
    }
    if (!visible) return;
    const int W = canvas.width();
    const int x0 = W - hitWidth;
    // exposed is left, top, right, bottom, like the area toggle reports. When it does not touch
    // the panel, the blending is skipped.
    if (exposed[2] < x0 || exposed[0] > W || exposed[3] < 0 || exposed[1] > hitHeight) return;
    const int r = px(5);
    for (int y = 0; y < hitHeight && y < canvas.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(canvas.scanLine(y));
        const auto* panel = reinterpret_cast<const std::uint32_t*>(panelImage.constScanLine(y));
        // On a canvas narrower than the panel x0 is negative: at width 100 and panel 148 it is
        // -48, so the panel's left 48 columns are cut off and its right edge stays aligned.
        for (int x = std::max(x0, 0); x < W; ++x) {
            const int px_ = x - x0;
            // The bottom-left corner is rounded off.
            if (px_ < r && y > hitHeight - r) {
                // Leaves the canvas as it is outside a quarter circle. With r 5 and height 22, the
                // pixel at column 0, row 21 has dx 5 and dy 4, and 25 + 16 exceeds 25, so it is
                // skipped.
                const int dx = r - px_, dy = y - (hitHeight - r);
                if (dx * dx + dy * dy > r * r) continue;
            }
            const std::uint32_t p = panel[px_];
            const std::uint32_t alpha = p >> 24;
            // Marked pixels become the average of canvas and panel. Clearing each channel's lowest
            // bit first keeps the shift from carrying into the neighbouring channel: 0x202020 over
            // white gives 0x8F8F8F. An alpha of 0 counts as solid, like 0xFE and 0xFF.
            const std::uint32_t mixed =
                alpha >= 0xFE || alpha == 0 ? p : (((row[x] & 0xFEFEFE) + (p & 0xFEFEFE)) >> 1);
            // Drops the marker byte, so the canvas receives colour alone.
            row[x] = mixed & 0xFFFFFF;
        }
    }
}

} // namespace norv
