#pragma once

#include <QString>

#include <functional>

// The two help documents beside the program: the manual and the web viewer's documentation
// (their names go through the translation, so a translation can name its own files).
QString manualPath();
QString viewerDocumentationPath();

// Whether the desktop names a program for PDF files ("xdg-mime query default application/pdf",
// two seconds at most); only asks, never opens anything. Tests replace the query.
bool pdfHandlerAvailable();
extern std::function<bool()> pdfHandlerQuery;

// Hands the document to the desktop, which opens it with its PDF program. Nothing is reported
// when that fails.
void openHelpDocument(const QString& path);
