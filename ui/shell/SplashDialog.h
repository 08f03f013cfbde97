#pragma once

#include <QDialog>
#include <QPixmap>

#include <memory>

class QLabel;
class QPushButton;
namespace Ui {
class SplashDialog;
}

// The frameless start-up window: the product's name, a few lines of text and the maker's web
// site. One instance for the program's lifetime, a child of the main window; the start-up and
// splash events run it modally. Any left click on the window closes it.
class SplashDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SplashDialog(QWidget* parent);
    ~SplashDialog() override;

    // Never consumes an event; a left-button release on a watched label or the window closes it.
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLabel* bgLabel = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button3 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Static1 = nullptr;

protected:
    // Clears every text but the link's, then closes.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void on_Button1_clicked();
    // Opens the maker's web site in the language the user interface speaks.
    void Label7Click();
    void Button3Click();

private:
    void fillTexts();

    std::unique_ptr<Ui::SplashDialog> ui;
};

// The splash logo for a screen at `scale` times 96 DPI: the picture itself at 1, its double-size
// picture from 1.25 on, scaled to `scale` times the picture's width (smoothly, aspect kept).
QPixmap splashLogo(double scale);

// The one splash window while the main window exists (set by main).
extern SplashDialog* splashWindow;
