#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <string>
#include <vector>

// The gallery file of an output folder: the tour's list of scenes (tourSceneFiles), the panorama
// being exported first. GUI thread.
namespace tourgen {

inline constexpr const char* galleryFilePrefix = "QuillmereViewerParams = {\n\"quillmereViewer\":\n";

// Writes `fileFolder` (empty: `dataFolder`) + `galleryFileName` with the entries of `sceneFiles`
// (the exported panorama's parameter file first, then the tour's other scenes' in `dataFolder`),
// and returns its include entry {"src": galleryFileName} (also when the file cannot be written).
QJsonObject writeGalleryFile(const std::u16string& dataFolder, const std::u16string& galleryFileName,
                             const std::vector<std::u16string>& sceneFiles, const QString& shortDescription,
                             const QJsonObject& location, const std::u16string& fileFolder = {});

// Appends the exported panorama's entry (the first of `sceneFiles`) and those of the other scenes'
// parameter files that stand in `dataFolder` as whole parameter files.
void buildGalleryEntries(QJsonArray& entries, const std::vector<std::u16string>& sceneFiles,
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
