/*
 * Adds a floor plan to a tour that is already written. writeTourPlan checks the picture and each
 * place given as text, using parsePlanSpot and the scenes of the graph, before it writes anything.
 * It then writes the picture, the plan file and, through nameInTourList, the plan's name into the
 * tour's list of scenes. The graph receives the plan last, once the files are in place. Folders
 * are joined to names directly and must end with '/'.
 */
#include "plugins/tourgen/formats/TourPlanFile.h"

#include "plugins/tourgen/GalleryFile.h"
#include "plugins/tourgen/formats/FormatFiles.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace tourgen {

namespace {

// The script and the data variant of the list. Those that exist are both updated, so that either
// kind of page finds the plan.
constexpr const char* listFiles[] = {"quilloViewerGallery.js", "quilloViewerGallery.json"};

// The tour's list with the plan file's name beside its scenes: the list is the one file every
// page of the tour reads, so a tour without a plan asks for none.
bool nameInTourList(const QString& folder, QString& error)
{
    bool named = false;
    const QByteArray prefix = "QuillmereViewerParams = ";
    for (const char* name : listFiles) {
        QByteArray bytes;
        QString ignored;
        // A tour need not have both variants, so a failed read is no error by itself and its
        // message is dropped; what counts is whether one list could be updated.
        if (!formats::readFile(folder + QLatin1String(name), bytes, ignored)) continue;
        if (!bytes.startsWith(prefix)) continue;
        QJsonParseError parsed;
        QJsonObject whole = QJsonDocument::fromJson(bytes.mid(prefix.size()), &parsed).object();
        QJsonObject list = whole.value("quillmereViewer").toObject();
        if (parsed.error != QJsonParseError::NoError || !list.value("gallery").isArray()) continue;
        // insert replaces an earlier "plan" member, so writing a plan again does not add a second
        // one.
        list.insert("plan", QLatin1String(planFileName));
        QByteArray text = galleryFilePrefix;
        text += QJsonDocument(list).toJson(QJsonDocument::Indented);
        // `list` is the inner object alone, so the brace that ends the assignment's outer object
        // is added by hand.
        text += "\n}";
        if (!formats::writeFile(folder + QLatin1String(name), text, error)) return false;
        named = true;
    }
    if (!named) error = QStringLiteral("the tour in %1 has no list of scenes to name its plan in").arg(folder);
    return named;
}

} // namespace

// Reads "hall:120,80,90" as the scene hall at x 120, y 80 with heading 90; without the last number
// the heading is 0. On false, `spot` may be partly filled.
bool parsePlanSpot(const QString& text, TourPlanSpot& spot)
{
    // The pattern fixes the shape and the characters but lets through text such as "1e" or "--";
    // the conversions below decide whether it is a number.
    static const QRegularExpression form(
        QStringLiteral("^([^:/\\\\]+):([-+0-9.eE]+),([-+0-9.eE]+)(?:,([-+0-9.eE]+))?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) return false;
    bool okX = false, okY = false, okH = true;
    spot.scene = m.captured(1);
    spot.x = m.captured(2).toDouble(&okX);
    spot.y = m.captured(3).toDouble(&okY);
    spot.headingDeg = m.captured(4).isEmpty() ? 0.0 : m.captured(4).toDouble(&okH);
    return okX && okY && okH && std::isfinite(spot.x) && std::isfinite(spot.y) && std::isfinite(spot.headingDeg);
}

// The format name "jpeg" gets the usual ending, as in "hall_plan.jpg"; other types serve as their
// own ending.
QString tourPlanPictureName(const QString& stem, const QString& type)
{
    return stem + QStringLiteral("_plan.") + (type == QLatin1String("jpeg") ? QStringLiteral("jpg") : type);
}

// The picture's type is not known from the stem, so this lists the plan file and the picture names
// for the supported types, though one call of writeTourPlan writes a single picture.
QStringList tourPlanFilesWritten(const QString& stem)
{
    QStringList names{QLatin1String(planFileName)};
    for (const char* type : {"png", "jpeg", "webp"}) names << tourPlanPictureName(stem, QLatin1String(type));
    return names;
}

bool writeTourPlan(const QString& folder, const QString& stem, const QString& imagePath, const QStringList& spots,
                   TourGraph& graph, QString& error)
{
    QByteArray picture;
    if (!formats::readFile(imagePath, picture, error, 64 * 1024 * 1024)) return false;
    QBuffer buffer(&picture);
    // Reading from a buffer gives the reader no file name, so the type comes from the content and
    // a wrong ending on imagePath does no harm. Type and size are enough, as the bytes are copied
    // unchanged.
    QImageReader reader(&buffer);
    const QByteArray type = reader.format().toLower();
    const QSize size = reader.size();
    static const QStringList types{"png", "jpeg", "jpg", "webp"};
    if (!types.contains(QString::fromLatin1(type)) || size.isEmpty()) {
        error = QStringLiteral("the plan %1 is no PNG, JPEG or WebP picture").arg(imagePath);
        return false;
    }
    TourPlan plan;
    plan.image = tourPlanPictureName(stem, QString::fromLatin1(type));
    plan.width = size.width();
    plan.height = size.height();
    for (const QString& line : spots) {
        TourPlanSpot spot;
        if (!parsePlanSpot(line, spot)) {
            error = QStringLiteral("\"%1\" is no place on the plan (SCENE:X,Y or SCENE:X,Y,HEADING)").arg(line);
            return false;
        }
        // The place must name a scene by its id, not its title.
        if (!graph.scene(spot.scene)) {
            error = QStringLiteral("the plan names the scene \"%1\", which the tour does not have").arg(spot.scene);
            return false;
        }
        for (const TourPlanSpot& other : plan.spots)
            if (other.scene == spot.scene) {
                error = QStringLiteral("the plan places the scene \"%1\" twice").arg(spot.scene);
                return false;
            }
        // The far edges count as inside: on a plan 800 wide, x 800 is accepted and 800.5 is not.
        // parsePlanSpot has already refused values that are not finite, which would slip through
        // these comparisons.
        if (spot.x < 0 || spot.y < 0 || spot.x > plan.width || spot.y > plan.height) {
            error = QStringLiteral("the place of \"%1\" lies outside the plan's %2 x %3 pixels")
                        .arg(spot.scene)
                        .arg(plan.width)
                        .arg(plan.height);
            return false;
        }
        plan.spots.push_back(spot);
    }
    QJsonArray places;
    for (const TourPlanSpot& s : plan.spots)
        places.append(QJsonObject{{"scene", s.scene}, {"x", s.x}, {"y", s.y}, {"heading", s.headingDeg}});
    const QJsonObject file{
        {"quillmereViewer",
         QJsonObject{{"plan", QJsonObject{{"image", plan.image}, {"width", plan.width}, {"height", plan.height},
                                          {"spots", places}}}}}};
    QByteArray text = "QuillmereViewerParams = ";
    text += QJsonDocument(file).toJson(QJsonDocument::Indented);
    // The order matters, and the first failure stops the rest: the list is changed last, so it
    // does not point pages to a plan file that could not be written.
    if (!formats::writeFile(folder + plan.image, picture, error) ||
        !formats::writeFile(folder + QLatin1String(planFileName), text, error) || !nameInTourList(folder, error))
        return false;
    graph.plan = plan;
    return true;
}

} // namespace tourgen
