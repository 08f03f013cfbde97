#pragma once

#include "ui/mainwindow/HelpLinks.h"

#include <QString>

#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Answers the desktop's PDF-reader question for the windows made while it lives.
class PdfReader
{
public:
    explicit PdfReader(bool available) : before(pdfHandlerQuery)
    {
        pdfHandlerQuery = [available] { return available; };
    }
    ~PdfReader() { pdfHandlerQuery = before; }

private:
    std::function<bool()> before;
};
