#pragma once

#include "engine/host/HostCallbacks.h"
#include "plugins/abi/EffectFilterAbi.h"

#include <QAction>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QObject;
class QWidget;

namespace norv {
class ImageOperationList;
class PanoramaBase;
class tbaseImageData;
namespace QMRenderer {
class StreamImage;
}
} // namespace norv

// Loads the program's effect-filter module once, puts one action per filter into the
// post-processing menu and runs a filter over the rows of a finished panorama, recording each run
// in the result's edit list so that a rebuilt result gets the same effect again. While it exists
// it serves the engine's effect-filter slots of the host table and the replay of stored effects.
class EffectFilterHost
{
public:
    struct Entry
    {
        int kind = 0; // 1: a filter that can be applied
        EffectFilterEntry entry = nullptr;
        QString name;
    };

    // Loads `libraryPath` (absolute) and adds the filters' actions to `menu` (may be null, as in
    // the batch mode); each action's triggered() goes to `receiver`'s effect_triggered() slot when
    // a receiver is given. A missing module or first entry is said through the host's critical
    // box ("filters not found!"); the program goes on without filters.
    EffectFilterHost(const std::string& libraryPath, QMenu* menu, QObject* receiver, QWidget* mainWindow);
    ~EffectFilterHost();
    EffectFilterHost(const EffectFilterHost&) = delete;
    EffectFilterHost& operator=(const EffectFilterHost&) = delete;

    // Binds the filters of one module, numbering them from `firstIndex`; the number loaded.
    int loadLibrary(int firstIndex, const std::string& path, QMenu* menu);

    // Command 32 of the filter behind a menu id: its current parameters. False without one.
    bool query(int menuId, norv::EffectFilterParameters* out);

    // The filter behind a menu action, asked whether it can run and for its settings, over the
    // panorama's result image. False, with the image untouched, when the filter declines, the
    // panorama has no result or the run could not start.
    bool runFromAction(const QAction* action, norv::PanoramaBase* panorama);

    // Runs the filter `menuId` over exactly one of `stream` and `image`, 16 rows a block; with an
    // edit list the run is recorded there. False, with nothing changed, when the filter is unknown,
    // the pixel type is not one a filter takes or the block buffers cannot be had.
    bool apply(norv::PanoramaBase* panorama, norv::QMRenderer::StreamImage* stream, norv::tbaseImageData* image,
               norv::ImageOperationList* edits, int menuId);

    int total = 0;
    std::map<int, Entry> entries;
    std::map<std::uint16_t, int> keyActions;
    QList<QAction*> firstActions;

private:
    void refresh(const struct FilterJob* job);
    void send(const Entry& entry, int command, bool withRecord, void* argument);
    const Entry* entryForMenuId(int menuId) const;

    EffectFilterRecord record{};
    QWidget* mainWindow = nullptr;
    QObject* receiver = nullptr;
    // The slots of the host table this host replaced, given back when it goes.
    bool (*previousDescriptor)(int, norv::EffectFilterParameters*) = nullptr;
    int (*previousAction)(int) = nullptr;
    void (*previousInvoke)(norv::EffectFilterParameters*) = nullptr;
    norv::HostCallbacks* installedIn = nullptr;
    std::vector<std::unique_ptr<QAction>> ownedActions;
};

// The host of the running program, while one exists.
extern EffectFilterHost* effectFilterHost;

// Binds the program's filter module from the program folder once, for the rest of the run, with
// the filters' actions in `menu` going to `mainWindow`'s effect_triggered() slot; the batch mode
// passes no menu and no window. stopEffectFilters lets the host go before the window does.
void startEffectFilters(QMenu* menu, QWidget* mainWindow);
void stopEffectFilters();

// The menu id of filter index i.
inline int effectFilterMenuId(int index) { return effectFilterFirstMenuId + index; }

// Runs a filter over one image through the program's host; false without a host.
bool applyEffectFilter(norv::PanoramaBase* panorama, norv::QMRenderer::StreamImage* stream, norv::tbaseImageData* image,
                       norv::ImageOperationList* edits, int menuId);
