#pragma once

class QString;
class QWidget;

// An information box with OK and the check box "Diesen Hinweis nicht mehr anzeigen" above the
// button. Returns whether the box was ticked, however the box was closed; the caller keeps the
// answer in its show-again setting. Modal; GUI thread.
bool showNoticeWithDontShowAgain(QWidget* parent, const QString& title, const QString& text);
