#pragma once

#include "tests/ScratchFolder.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <string>

// The viewer parameters of an exported tour's script file (the ".js" variant), or an empty object
// when the file is not one.
inline QJsonObject readParams(const std::string& path)
{
    const std::string text = readBytes(path);
    const std::string prefix = "QuillmereViewerParams = ";
    if (text.rfind(prefix, 0) != 0) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(prefix.size())))
        .object()["quillmereViewer"]
        .toObject();
}
