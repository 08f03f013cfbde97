#include "plugins/tourgen/SceneList.h"

#include "plugins/tourgen/ExportPaths.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace tourgen {

namespace {

// A tour has as many scenes as a run can make: more names than that are no list of pages.
constexpr std::size_t maxTourPages = 10000;

} // namespace

std::vector<std::u16string> tourSceneFiles(const std::u16string& dataFolder, const std::u16string& paramFileName,
                                           const char16_t* const* tourPages, std::u16string_view extension)
{
    std::vector<std::u16string> files{paramFileName};
    const auto add = [&](const std::u16string& file) {
        if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    };
    if (tourPages) {
        for (std::size_t i = 0; i < maxTourPages && tourPages[i]; ++i)
            add(splitOutputPath(replaceExtension(tourPages[i], u""), extension).paramName);
        return files;
    }
    // Absolute paths: the process's current folder is shared with every other thread.
    const QDir folder(QString::fromStdU16String(dataFolder));
    for (const QString& name :
         folder.entryList({QStringLiteral("*.json"), QStringLiteral("*.jsonp"), QStringLiteral("*.js")},
                          QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase))
        add(name.toStdU16String());
    return files;
}

} // namespace tourgen
