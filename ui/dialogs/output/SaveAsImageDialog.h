#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class AccordionButton;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace norv {
struct EntryMetadata;
}

// What the save-as-image dialog chose: an image file and an HDR file (either may be empty), their
// registry formats, pixel types and colour-space codes, whether the first image's EXIF data go
// along, and the resolution written into the files.
struct SaveAsImageSettings
{
    QString ldrPath;
    QString hdrPath;
    int ldrFormat = -1;
    int hdrFormat = -1;
    int ldrPixelType = 4;         // 4 8-bit, 4096 16-bit RGBA
    int hdrPixelType = 0x100000;  // half, or 0x400000 float RGBA
    int ldrColourSpace = 11;      // 0..10 built-in output profiles, 11 keep the working space
    int hdrColourSpace = 0;
    bool keepExif = false;
    int resolution = 300;
};

// "Als Bild speichern...": the names, formats, depths and colour spaces of the finished image and
// of an optional HDR image beside it, and its metadata. Writes nothing: the caller prepares it
// (setFileNames, prepareForImage, sourcePixelType, selectFormats, selectColourSpaces), runs it
// and reads the choices with readSettings after Save. One instance serves every caller.
class SaveAsImageDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SaveAsImageDialog(QWidget* parent = nullptr);
    ~SaveAsImageDialog() override;

    // The program's one dialog, made on first use over `parent` (the main window) and made anew
    // only when that parent has gone.
    static SaveAsImageDialog& shared(QWidget* parent);

    void setFileNames(const QString& givenName, const QString& folder);
    // metadata: the first source image's (its EXIF record and resolution); may be null.
    void prepareForImage(int width, int height, int pixelType, const norv::EntryMetadata* metadata);
    void selectFormats(int ldrFormat, int hdrFormat);
    void selectColourSpaces(int ldrCode, int hdrCode);
    SaveAsImageSettings readSettings() const;

    // Whether the chooser asked about overwriting the file already; the callers clear both
    // before a run (every show clears them too).
    bool ldrOverwriteConfirmed = false;
    bool hdrOverwriteConfirmed = false;
    int sourcePixelType = 4;

    // The name rules: base up to the first dot, "_ldr"/"_hdr" removed (clean) or "_hdr" set.
    static QString cleanOutputName(const QString& path);
    static QString hdrOutputName(const QString& path);
    // ".tif" for a row text ending in "(*.tif)"; empty without a pattern.
    static QString extensionOfTypeText(const QString& text);

    // The colour-space rows and codes of both lists.
    static int ldrRowOfCode(int code);
    static int ldrCodeOfRow(int row);
    static int hdrRowOfCode(int code);
    static int hdrCodeOfRow(int row);

    // The file choosers; tests replace them to answer without a person. `selectedFilter` comes in
    // as the current filter and goes out as the one chosen.
    static std::function<QString(QWidget* parent, const QString& title, const QString& start,
                                 const QString& filters, QString* selectedFilter)>
        chooseSavePath;

    AccordionButton* ldrAccordion = nullptr;
    AccordionButton* hdrAccordion = nullptr;
    AccordionButton* propertiesAccordion = nullptr;
    QGroupBox* ldrSaveBox = nullptr;
    QGroupBox* hdrSaveBox = nullptr;
    QGroupBox* propertiesBox = nullptr;
    QLineEdit* ldrImgFileName = nullptr;
    QPushButton* ldrImgDlgButton = nullptr;
    QComboBox* ldrFileTypeBox = nullptr;
    QPushButton* ldrCompressionButton = nullptr;
    QComboBox* ldrColorDepthBox = nullptr;
    QLabel* ldrColorspaceLabel = nullptr;
    QComboBox* ldrColorspaceBox = nullptr;
    QLineEdit* hdrImgFileName = nullptr;
    QPushButton* hdrImgDlgButton = nullptr;
    QComboBox* hdrFileTypeBox = nullptr;
    QPushButton* hdrCompressionButton = nullptr;
    QLabel* hdrColorDepthLabel = nullptr;
    QComboBox* hdrColorDepthBox = nullptr;
    QComboBox* hdrColorspaceBox = nullptr;
    QCheckBox* keepExifBox = nullptr;
    QLabel* resolutionLabel = nullptr;
    QSpinBox* resolutionBox = nullptr;
    QLabel* resolutionSuffix = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void on_buttonBox_clicked(QAbstractButton* button);
    void on_ldrFileTypeBox_currentIndexChanged(int index);
    void on_hdrFileTypeBox_currentIndexChanged(int index);
    void on_ldrCompressionButton_clicked();
    void on_hdrCompressionButton_clicked();
    void on_ldrImgDlgButton_clicked();
    void on_hdrImgDlgButton_clicked();
    void on_resolutionBox_valueChanged(int value);
    void onHdrAccordion_toggled(bool checked);

private:
    bool hdrOpen() const;
    static int currentFormatIndex(const QComboBox* box);
    void fillFormatBox(QComboBox* box, QStringList& filters, bool hdr);
    void updateLdrOptions();
    void updateHdrOptions();
    void updateMetadataOptions();
    void replaceSuffix(QLineEdit* edit, const QComboBox* box);
    void chooseFile(bool hdr);
    bool confirmOverwrite(const QString& path, const QString& title);

    QStringList ldrFilters;
    QStringList hdrFilters;
    QString givenName;
    QString fullPath;
    QString folder;
    double resolution = 300.0;
    const norv::EntryMetadata* metadataSource = nullptr;
};
