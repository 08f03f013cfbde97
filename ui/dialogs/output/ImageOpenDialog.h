#pragma once

#include <QFileDialog>

#include <atomic>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

// What one kind of open dialog keeps between runs (images, projects): selection mode, the
// results of the last run and the file types as "name|patterns|name|patterns…".
struct OpenDialogState
{
    bool multipleSelection = true;
    QString chosenFile;
    QStringList chosenFiles;
    QString filterText = QStringLiteral("Alle Dateien (*.*)|*.*");
    QString defaultExtension;
    QString folder;
    QString title;

    // The file types for the dialog in order; none for an odd number of parts.
    QStringList nameFilters() const;
};

// Widens the toolkit dialog's list of places to its widest entry at the present font: the width
// the toolkit keeps between runs was measured at whatever font the last run had.
void fitFileDialogSidebar(QFileDialog* dialog);

// Widens the columns of the toolkit dialog's detailed list (name, size, type, date) to what they
// show at the present font, and the dialog with them up to nine tenths of its screen: the widths the
// toolkit keeps between runs were measured at whatever font the last run had, and its first ones
// leave the date beyond the list's right edge. A dialog not yet shown is fitted as it is shown.
void fitFileDialogColumns(QFileDialog* dialog);

// The name a window shows for a format of the image registry, whose names are its keys.
QString shownFormatName(const std::string& registryName);

// Widens the dialog's file-type box to its widest entry, up to half the screen.
void fitFileTypeBox(QFileDialog* dialog);

// Open file dialogs running at the moment; the document canvas takes no drops meanwhile.
inline std::atomic<int> openDialogCount{0};

// The toolkit's own (non-native) open dialog with the pane "Bildinformation:" (size,
// megapixels, bit depth and format of the file under the cursor, read from its header) and the
// "RAW-Parameter" button for camera RAW files. Never changes the process's current folder.
class ImageOpenDialog : public QFileDialog
{
    Q_OBJECT
public:
    ImageOpenDialog(QWidget* parent, const OpenDialogState& state);

    // The pane's texts for a file: information, format name, and whether the RAW settings apply.
    struct Info
    {
        QString text;
        QString format;
        bool raw = false;
    };
    static Info readInfo(const QString& path);
    static QString infoText(int width, int height, int pixelType);

    // Opens the RAW settings for a file; returns whether they were accepted. Cancel restores the
    // settings the opener saw. Installed by the settings dialogs.
    static std::function<bool(QWidget* parent, const QString& path)> rawSettingsOpener;

    QLabel* infoLabel() const { return info; }
    QLabel* formatLabel() const { return format; }
    QPushButton* rawButton() const { return raw; }

private:
    void updateInfoPane(const QString& path);

    QLabel* info;
    QLabel* format;
    QPushButton* raw;
};

// Shows the image dialog for the state; true when at least one file was chosen. The results stay
// in the state.
bool runImageOpenDialog(QWidget* parent, OpenDialogState& state);
// The last run's paths (sorted by UTF-16 code units with multiple selection) and the folder of
// the first with a trailing separator; the folder is empty when there are none.
void collectChosenFiles(const OpenDialogState& state, QString& folder, QStringList& paths);
