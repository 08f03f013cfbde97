#pragma once

#include <QString>

class MDIChildWin;
class QWidget;
class ToolboxDialog;

// What the post-processing and HDR panels share.

// The tool window's document window when it holds a document with a panorama, else null.
MDIChildWin* panelDocumentWindow(ToolboxDialog* owner);
// Sends the overview redraw event to the main window at once.
void sendOverviewRedraw();
// The style of the panels' bold separator rows: lighter text on a dark palette.
QString separatorStyleSheet();
// A row of a bold title (at least 40 px wide) and a sunken line after it.
QWidget* separatorRow(QWidget* parent, const char* name, const QString& title, const char* labelName = nullptr,
                      const char* lineName = nullptr);
