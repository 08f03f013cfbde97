#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>

// Serialisation helpers shared by the viewer parameter, skin and gallery files. Pure functions;
// any thread.
namespace tourgen {

// The framing every viewer file opens with: a script assignment, so the ".js" variant runs as is
// and the ".json" variant parses after the literal prefix "QuillmereViewerParams = ".
inline constexpr const char* viewerFilePrefix = "QuillmereViewerParams = {\n\"quillmereViewer\": {\n";
inline constexpr const char* viewerFileSuffix = "}\n}";

// Writes the members `names` of `object` in the given order, one member a line, each value in
// the JSON library's layout (the member "image" compact, all others indented); "node" recurses
// with the node's members sorted ascending and indented by a tab. With `unquote` the string
// quotes around function values are removed (see unquoteFunctionValues).
void writeJsonMembers(QByteArray& out, const QStringList& names, const QJsonObject& object, bool indent,
                      bool unquote);

// The members of `object` in ascending order of their names (plain code-unit order).
QStringList sortedMemberNames(const QJsonObject& object);

// Turns serialised function values ("name": "function(...") back into bare JavaScript for the
// script variant. Only values of members that hold behaviour are touched (names starting with
// "on", and "func", "restoreControls", "radarcontext"), so a user text that merely begins with
// "function(" stays a string. The JSON escapes inside a function value are decoded, so the bare
// text is the original source (a quote or backslash in it stays valid JavaScript).
QByteArray unquoteFunctionValues(QByteArray text);
// The way back for a reader: the bare function values of the same members quoted again, each the
// source unquoting left bare (to its trailing blanks), so that a file of the script variant parses
// as JSON and is written again as it was. A value whose end cannot be told stays as it is.
QByteArray requoteFunctionValues(QByteArray text);
// The viewer object ("quillmereViewer") of a viewer file's bytes as a writer framed them: the
// object after the assignment, the script variant's bare handlers quoted again. False when the
// bytes are no viewer file.
bool viewerObjectOfFile(QByteArray bytes, QJsonObject& viewer);

// `text` escaped for a JavaScript string literal delimited by single quotes: backslash, both
// quotes, line breaks and "</" (so the text cannot end a string nor a surrounding script block).
std::u16string jsSingleQuoted(std::u16string_view text);
QString jsSingleQuoted(const QString& text);

// Number formatting that ignores the process locale: printf "%.<digits>f".
std::string formatFixed(double value, int digits);
// printf "%06x" of the low 24 bits (a 0xRRGGBB colour).
std::string hexColour(unsigned colour);

// A file name without folder (text after the last '/' or '\\') and without its last extension,
// where an extension counts only when its '.' is one of the last six characters.
QString stemOfFileName(const QString& fileName);

} // namespace tourgen
