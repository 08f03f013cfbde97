/*
 * Runs two non-native file dialogs, one that opens a project and one that picks an export path;
 * their settings and results live in a state struct owned by the caller. The export dialog holds a
 * reference to its state, so typeChanged stores the type there while the dialog is still open. A
 * pick in the type list reaches typeChanged through filterSelected, a typed file ending through
 * followTypedFileType. Both run functions raise openDialogCount for as long as their dialog
 * exists.
 */
#include "ui/dialogs/output/ExportSaveDialog.h"

#include "engine/io/ImageIoRegistry.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

QString ExportSaveDialogState::defaultExtensionForType(unsigned n) const
{
    if (n < 1)
        return {};
    // Names and patterns alternate, so type n has its patterns at index 2n - 1. For
    // "JPEG|*.jpg;*.jpeg|TIFF|*.tif" and n = 2 that is index 3, "*.tif", which gives "tif". The
    // pattern "*.*" ends up empty, and the constructor then sets no default suffix.
    const QStringList parts = filterText.split(QLatin1Char('|'));
    const int index = int(2 * n - 1);
    if (index >= parts.size())
        return {};
    QString first = parts[index].split(QLatin1Char(';')).first();
    first.remove(QLatin1Char('*'));
    first.remove(QLatin1Char('.'));
    return first;
}

ExportSaveDialog::ExportSaveDialog(QWidget* parent, ExportSaveDialogState& state) : QFileDialog(parent), state(state)
{
    setObjectName(QStringLiteral("ExportSaveDialog"));
    // The toolkit's own widgets are needed: the layout below and the child widgets looked up by
    // name belong to them.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    if (!state.title.isEmpty())
        setWindowTitle(state.title);
    if (!state.folder.isEmpty() && QFileInfo(state.folder).isDir())
        setDirectory(state.folder);
    OpenDialogState types;
    // An OpenDialogState is borrowed just for its parser, so filter number i in the list belongs
    // to type i + 1 of the filter text.
    types.filterText = state.filterText;
    const QStringList filters = types.nameFilters();
    if (!filters.isEmpty())
        setNameFilters(filters);

    options = new QPushButton(tr("Komprimierung..."), this);
    options->setObjectName(QStringLiteral("optionsButton"));
    // A push button in a dialog is auto-default otherwise, and Enter could then open the options
    // instead of saving.
    options->setAutoDefault(false);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(options, grid->rowCount(), 0, 1, grid->columnCount(), Qt::AlignLeft);
    // Inside the lambda a plain "state" would name the constructor's parameter, which is not
    // captured; this->state is the member.
    connect(options, &QPushButton::clicked, this, [this] {
        if (norv::imageIoRegistry && this->state.formatIndex >= 0)
            norv::imageIoRegistry->showPluginFormatOptions(this->state.formatIndex, this);
    });
    fitFileDialogSidebar(this);
    fitFileDialogColumns(this);
    connect(this, &QFileDialog::filterSelected, this, &ExportSaveDialog::typeChanged);
    followTypedFileType(*this, [this](const QString& filter) { typeChanged(filter); });

    // Only the name part is proposed; the dialog starts in the state's folder.
    const int separator = std::max(state.path.lastIndexOf(QLatin1Char('/')), state.path.lastIndexOf(QLatin1Char('\\')));
    // Without any separator both searches give -1, and mid(0) takes the whole text.
    selectFile(state.path.mid(separator + 1));
    if (state.typeIndex >= 1 && int(state.typeIndex) <= filters.size())
        selectNameFilter(filters[int(state.typeIndex) - 1]);
    const QString extension = state.defaultExtensionForType(state.typeIndex);
    if (!extension.isEmpty())
        setDefaultSuffix(extension);
    // Called by hand for the first showing: it settles the button's visibility and turns a
    // typeIndex of 0 into the number of the type really selected.
    typeChanged(selectedNameFilter());
}

void ExportSaveDialog::typeChanged(const QString& filter)
{
    const int index = nameFilters().indexOf(filter);
    // A filter that is not in the list leaves the former type number in place.
    if (index >= 0)
        state.typeIndex = unsigned(index + 1);
    const bool hasOptions = norv::imageIoRegistry && state.formatIndex >= 0 &&
                            norv::imageIoRegistry->pluginFormatHasOptions(state.formatIndex);
    options->setVisible(hasOptions);
    options->setEnabled(hasOptions);
}

void followTypedFileType(QFileDialog& dialog, std::function<void(const QString&)> changed)
{
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return;
    // textEdited reports typing only, so the setText below does not start this again. The dialog
    // is the connection's context, which ends the connection before the captured reference could
    // dangle.
    QObject::connect(edit, &QLineEdit::textEdited, &dialog, [&dialog, edit, changed](const QString& name) {
        const QString suffix = QFileInfo(name).suffix().toLower();
        if (suffix.isEmpty())
            return;
        for (const QString& filter : dialog.nameFilters()) {
            // Takes the text between the last pair of parentheses. "PNG (*.png)" has 11 characters
            // and its parenthesis at 4, so 5 characters from position 5 remain: "*.png".
            const int open = filter.lastIndexOf(QLatin1Char('('));
            const QStringList patterns =
                filter.mid(open + 1, filter.size() - open - 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Patterns are compared as text, so "*.*" does not match an ending such as "tif". The
            // first type in list order that names the ending wins.
            if (!patterns.contains(QStringLiteral("*.") + suffix, Qt::CaseInsensitive))
                continue;
            if (filter == dialog.selectedNameFilter())
                return;
            // Choosing a type gives the name that type's first ending; the name stays as typed.
            const int cursor = edit->cursorPosition();
            dialog.selectNameFilter(filter);
            if (edit->text() != name) {
                edit->setText(name);
                edit->setCursorPosition(cursor);
            }
            // selectNameFilter does not emit filterSelected, so the caller has to be told here.
            if (changed)
                changed(filter);
            return;
        }
    });
}

OpenDialogState projectOpenDialogState()
{
    OpenDialogState state;
    state.multipleSelection = false;
    // Names and patterns must stay in pairs: an odd number of parts makes nameFilters return
    // nothing.
    state.filterText = QStringLiteral(
        "Panorama Projekt (*.qzp;*.pto)|*.qzp;*.pto|Hugin-Projekt (*.pto)|*.pto|"
        "Rundgang anderer Betrachter (*.json;*.js;*.xml)|*.json;*.js;*.xml|"
        "Rundgang des Programms (*.html)|*.html|Alle Dateien (*.*)|*.*");
    state.title = QObject::tr("Panorama-Projekt öffnen...");
    return state;
}

bool runProjectOpenDialog(QWidget* parent, OpenDialogState& state)
{
    state.chosenFiles.clear(); // the chosen file stays: it is the proposal
    ++openDialogCount;
    struct Count
    {
        // Runs on each return path, cancel included. It is declared before the dialog and so
        // destroyed after it.
        ~Count() { --openDialogCount; }
    } count;
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ProjectOpenDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(state.multipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!state.title.isEmpty())
        dialog.setWindowTitle(state.title);
    if (!state.folder.isEmpty() && QFileInfo(state.folder).isDir())
        dialog.setDirectory(state.folder);
    const QStringList filters = state.nameFilters();
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!state.chosenFile.isEmpty())
        dialog.selectFile(state.chosenFile);
    if (!state.defaultExtension.isEmpty())
        dialog.setDefaultSuffix(state.defaultExtension);
    // Cleared only after selectFile has used it, so that a cancelled run leaves no result behind.
    state.chosenFile.clear();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    if (state.multipleSelection) {
        state.chosenFiles = files;
        return !files.isEmpty();
    }
    state.chosenFile = files.isEmpty() ? QString() : files.first();
    return !state.chosenFile.isEmpty();
}

bool runExportSaveDialog(QWidget* parent, ExportSaveDialogState& state)
{
    ++openDialogCount;
    struct Count
    {
        ~Count() { --openDialogCount; }
    } count;
    ExportSaveDialog dialog(parent, state);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    // On cancel or an empty choice the path keeps the proposal, though typeIndex may already have
    // changed.
    if (files.isEmpty() || files.first().isEmpty())
        return false;
    state.path = files.first();
    return true;
}
