#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;
namespace Ui {
class ProjectTypeDialog;
}

// Main-window events of the task choices (the numbers are the main window's, see QuillmereQT.h).
namespace TaskEvents {
inline constexpr int singleRow = 1704;
inline constexpr int document = 1705;
inline constexpr int multiRow = 1706;
inline constexpr int importPanoImage = 1707;
inline constexpr int openProject = 1708;
} // namespace TaskEvents

// The modal task chooser on an empty new document: five choices, each posts its plain event to
// the main window and closes the dialog. The buttons are armed 300 ms after the dialog shows, so
// a click meant for the window below chooses nothing.
class ProjectTypeDialog : public QDialog
{
    Q_OBJECT

public:
    // `receiver` gets the events (the main window).
    explicit ProjectTypeDialog(QWidget* parent, QObject* receiver);
    ~ProjectTypeDialog() override;

    // Shows the button's description while the pointer is over it (until a choice is made).
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLabel* Desc = nullptr;
    QLabel* headLabel2 = nullptr;
    QLabel* otherLabel = nullptr;
    QPushButton* panoramaButton = nullptr;
    QPushButton* importPanoImageButton = nullptr;
    QPushButton* projectButton = nullptr;
    QPushButton* singleRowButton = nullptr;
    QPushButton* documentButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void on_singleRowButton_clicked();
    void on_panoramaButton_clicked();
    void on_documentButton_clicked();
    void on_importPanoImageButton_clicked();
    void on_projectButton_clicked();
    void onTimer();

private:
    void choose(int eventType);

    QObject* receiver;
    std::unique_ptr<Ui::ProjectTypeDialog> ui;
    QTimer* timer = nullptr;
    bool ready = false;
    bool choiceMade = false;
};

// The project-type dialog while one runs modally, else null.
extern ProjectTypeDialog* openProjectTypeDialog;
