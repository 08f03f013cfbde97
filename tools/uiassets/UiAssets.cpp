// Build-time helper of the user interface: renders the program's SVG drawings to the PNG files
// its resources name, and typesets the help documents as PDF files beside the program.
//
//   norv_ui_assets icons <manifest> <svg folder> <output folder> <qrc file>
//   norv_ui_assets help <markdown file> <pdf file> [<markdown file> <pdf file> ...]

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QTextStream>

#include <cstdio>

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "norv_ui_assets: %s\n", message.toUtf8().constData());
    return 1;
}

// Leaves an existing file alone when its bytes are the same, so that the build does not redo
// what depends on it.
bool writeIfChanged(const QString& path, const QByteArray& bytes)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes) return true;
    existing.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int renderIcons(const QString& manifestPath, const QString& svgFolder, const QString& outFolder,
                const QString& qrc)
{
    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) return fail("cannot read " + manifestPath);
    QString resources = QStringLiteral("<RCC>\n  <qresource prefix=\"/\">\n");
    QTextStream lines(&manifest);
    while (!lines.atEnd()) {
        const QString line = lines.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() != 4) return fail("bad manifest line: " + line);
        QSvgRenderer renderer(svgFolder + QLatin1Char('/') + fields[0]);
        if (!renderer.isValid()) return fail("cannot draw " + fields[0]);
        QImage image(fields[2].toInt(), fields[3].toInt(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
        }
        const QString target = outFolder + QLatin1Char('/') + fields[1];
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || !writeIfChanged(target, png))
            return fail("cannot write " + target);
        resources += QStringLiteral("    <file alias=\"%1\">%2</file>\n")
                         .arg(fields[1], QFileInfo(target).absoluteFilePath());
    }
    resources += QStringLiteral("  </qresource>\n</RCC>\n");
    return writeIfChanged(qrc, resources.toUtf8()) ? 0 : fail("cannot write " + qrc);
}

int typesetHelp(const QStringList& pairs)
{
    for (int i = 0; i + 1 < pairs.size(); i += 2) {
        QFile source(pairs[i]);
        if (!source.open(QIODevice::ReadOnly)) return fail("cannot read " + pairs[i]);
        QTextDocument document;
        document.setMarkdown(QString::fromUtf8(source.readAll()));
        QFont font = document.defaultFont();
        font.setPointSize(11);
        document.setDefaultFont(font);
        QDir().mkpath(QFileInfo(pairs[i + 1]).absolutePath());
        QPdfWriter writer(pairs[i + 1]);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        writer.setTitle(QFileInfo(pairs[i + 1]).completeBaseName());
        writer.setCreator(QStringLiteral("Quillmere"));
        document.print(&writer);
        if (!QFileInfo::exists(pairs[i + 1])) return fail("cannot write " + pairs[i + 1]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // No display is needed to draw into images and PDF files.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 5 && args[0] == QLatin1String("icons"))
        return renderIcons(args[1], args[2], args[3], args[4]);
    if (args.size() >= 3 && args.size() % 2 == 1 && args[0] == QLatin1String("help"))
        return typesetHelp(args.mid(1));
    return fail("usage: norv_ui_assets icons <manifest> <svg folder> <output folder> <qrc file> | "
                "help <markdown> <pdf> ...");
}
