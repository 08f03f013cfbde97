#pragma once

#include <QString>

#include <functional>

class QObject;

// The two help documents beside the program: the manual and the web viewer's documentation
// (their names go through the translation, so a translation can name its own files).
QString manualPath();
QString viewerDocumentationPath();

// Whether the desktop names a program for PDF files ("xdg-mime query default application/pdf",
// two seconds at most): `answer` runs once the desktop has answered, on the GUI thread, while
// `context` lives; at once when the answer is known. Only asks, never opens anything.
void askForPdfHandler(QObject* context, std::function<void(bool available)> answer);
// Tests answer the question themselves through this; empty: the desktop is asked.
extern std::function<bool()> pdfHandlerQuery;

// Hands the document to the desktop, which opens it with its PDF program. Nothing is reported
// when that fails.
void openHelpDocument(const QString& path);
