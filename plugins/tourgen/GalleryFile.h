#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <string>

// The gallery file of an output folder: the panorama being exported first, then every other viewer
// parameter file found in the folder. GUI thread.
namespace tourgen {

inline constexpr const char* galleryFilePrefix = "QuillmereViewerParams = {\n\"quillmereViewer\":\n";

// Writes `fileFolder` (empty: `dataFolder`) + `galleryFileName` with the entries of the parameter
// files in `dataFolder`, and returns its include entry {"src": galleryFileName} (also when the
// file cannot be written).
QJsonObject writeGalleryFile(const std::u16string& dataFolder, const std::u16string& galleryFileName,
                             const std::u16string& paramFileName, const QString& shortDescription,
                             const QJsonObject& location, const std::u16string& fileFolder = {});

// Appends the exported panorama's entry and those of the folder's other parameter files.
void buildGalleryEntries(QJsonArray& entries, const std::u16string& paramFileName,
                         const std::u16string& dataFolder, const QString& shortDescription,
                         const QJsonObject& location);
// Reads one file of the folder (absolute path) and appends its entry when it is a viewer parameter
// file; anything damaged, too large or foreign is skipped whole. True when an entry was appended.
bool readGalleryEntry(QJsonArray& entries, const QString& path);
// The same test on the bytes of a file named `fileName`.
bool galleryEntryFromBytes(QJsonArray& entries, const QString& fileName, const QByteArray& bytes);
void makeGalleryEntry(QJsonArray& entries, const QString& fileName, const QString& text,
                      const QJsonObject& location);

} // namespace tourgen
