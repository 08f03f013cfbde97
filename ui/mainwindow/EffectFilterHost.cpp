/*
 * Hosts the effect filters of a loaded module and runs them over image rows through one shared
 * exchange record. A menu action leads to runFromAction, which asks the filter whether it can run,
 * gives it a step on the whole result, then calls apply to filter blocks of 16 rows and write them
 * back. The row callbacks find the current image and buffer in activeRun, so one run must end
 * before the next begins. The engine reaches the same host through table slots that the
 * constructor installs and the destructor restores.
 */
#include "ui/mainwindow/EffectFilterHost.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/io/ImageIoHost.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/PanoramaBase.h"
#include "platform/module.h"
#include "ui/mainwindow/ImageCommands.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// The functions served to the engine carry no context argument, so they reach the host through
// this pointer and test it for null first.
EffectFilterHost* effectFilterHost = nullptr;

using norv::QMRenderer::StreamImage;

// One block or whole-image job: the fields of the exchange record that describe the current run.
struct FilterJob
{
    int height = 0;
    int width = 0;
    int top = 0;
    // A block job puts its last row here (15 for the first block of a tall image), the whole-image
    // job puts the height, one past the last row.
    int bottom = 0;
    std::uint8_t* outputBase = nullptr;
    // False in the whole-image job: the record's outputRow slot is then null.
    bool withOutputRows = false;
    int pixelType = 0;
    // Null when a stored effect is replayed; refresh then gives out a null converter and
    // post-processor too.
    norv::PanoramaBase* panorama = nullptr;
};

namespace {

// The run under way: the row callbacks are plain functions, so they find the image and the
// block buffer here. Only one filter runs at a time (commands go out on the GUI thread).
struct ActiveRun
{
    // Only one of stream and image is set during a run, and both are null between runs.
    StreamImage* stream = nullptr;
    norv::tbaseImageData* image = nullptr;
    std::uint8_t* buffer = nullptr;
    int top = 0;
    int bottom = 0;
    // Zero between runs, so inputRow then refuses every row.
    int height = 0;
    std::size_t rowBytes = 0;
};
ActiveRun activeRun;

// Gives the filter one row of the image, or null outside 0 to height - 1, so a filter that looks
// past the edge has to expect null. A stream row stays locked until inputRowDone; for a
// tbaseImageData the row is a plain pointer and readOnly has no effect.
void* inputRow(int row, int readOnly)
{
    if (row < 0 || row >= activeRun.height) return nullptr;
    if (activeRun.stream) return norv::QMRenderer::lockRowCallback(activeRun.stream, row, readOnly != 0);
    return activeRun.image ? activeRun.image->rowPointer(row) : nullptr;
}

// The range test mirrors the one in inputRow: a row refused there was never locked and must not be
// unlocked here.
void inputRowDone(int row)
{
    if (activeRun.stream && row >= 0 && row < activeRun.height)
        norv::QMRenderer::unlockRowCallback(activeRun.stream, row);
}

// Finds an image row's place in the block buffer: with top 32, row 35 starts 3 * rowBytes in. Rows
// of other blocks give null, because the buffer holds only the current one.
void* outputRow(int row)
{
    if (!activeRun.buffer || row < activeRun.top || row > activeRun.bottom) return nullptr;
    return activeRun.buffer + std::size_t(row - activeRun.top) * activeRun.rowBytes;
}

// Nothing to release: output rows lie in the block buffer and reach the image later through
// writeBack.
void outputRowDone(int) {}
void doNothing() {}
int returnZero() { return 0; }

// The corners arrive as x0, x1, y0, y1 but are passed on as x0, y0, x1, y1; keep this reordering
// when either side changes.
void displayTransform(void* panorama, void* image, int x0, int x1, int y0, int y1, int)
{
    auto* pano = static_cast<norv::PanoramaBase*>(panorama);
    if (pano && pano->colourContext && image)
        pano->colourContext->applyDisplayTransform(*static_cast<QImage*>(image), x0, y0, x1, y1, false);
}

// Leaves the pixels unchanged when the panorama has no display transform.
void colourTransform(void* panorama, void* pixels, int count)
{
    auto* pano = static_cast<norv::PanoramaBase*>(panorama);
    if (pano && pano->colourContext && pano->colourContext->displayTransform && pixels && count > 0)
        norv::applyTransformInPlace(pano->colourContext->displayTransform, pixels, count);
}

// 96 dots per inch count as scale 1, so a screen reporting 144 gives 1.5.
double dpiScale()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

// Our filters open no windows of their own; a widget is left at its size.
void scaleWidget(void*, int) {}

// Bytes per pixel of the types a filter can take, all with four channels of 8 bits, 16 bits or
// float. Zero makes apply refuse the image before touching it. A type added here needs its case in
// writeBackRow too, or its filtered rows would be dropped there.
int filterBytesPerPixel(int pixelType)
{
    switch (pixelType) {
    case 4: return 4;
    case 4096:
    case 0x100000: return 8;
    case 0x400000: return 16;
    default: return 0;
    }
}

// Copies the colour of one finished row from the block buffer into the image, keeping the
// fourth channel of every pixel.
template <class T>
void copyColour(const std::uint8_t* from, std::uint8_t* to, int width)
{
    const T* src = reinterpret_cast<const T*>(from);
    T* dst = reinterpret_cast<T*>(to);
    for (int x = 0; x < width; ++x) {
        dst[4 * x] = src[4 * x];
        dst[4 * x + 1] = src[4 * x + 1];
        dst[4 * x + 2] = src[4 * x + 2];
    }
}

void writeBackRow(const std::uint8_t* from, std::uint8_t* to, int width, int pixelType)
{
    switch (pixelType) {
    case 4: copyColour<std::uint8_t>(from, to, width); break;
    case 4096:
    case 0x100000: copyColour<std::uint16_t>(from, to, width); break;
    case 0x400000: copyColour<float>(from, to, width); break;
    default: break;
    }
}

// Rows that wait in a block buffer and are not yet in the image, both ends included. A top of -1
// means that nothing waits.
struct PendingBlock
{
    int top = -1;
    int bottom = -1;
};

// Host-table slots, served by the program's host.
bool descriptorSlot(int menuId, norv::EffectFilterParameters* out)
{
    return effectFilterHost && effectFilterHost->query(menuId, out);
}

// Gives the menu id for a filter key, 0 when there is none. The range is tested before narrowing
// to 16 bits, since 0x10005 would otherwise pass for key 5.
int actionSlot(int key)
{
    if (!effectFilterHost || key < 0 || key > 0xFFFF) return 0;
    const auto it = effectFilterHost->keyActions.find(std::uint16_t(key));
    return it == effectFilterHost->keyActions.end() ? 0 : it->second;
}

// Repeats a stored effect without a panorama or an edit list: the effect is stored already, and
// recording it again would double it.
bool replayRunner(StreamImage* stream, norv::tbaseImageData* image, int menuId)
{
    return effectFilterHost && effectFilterHost->apply(nullptr, stream, image, nullptr, menuId);
}

} // namespace

void invokeSlotOf(EffectFilterHost& host, norv::EffectFilterParameters* parameters);

namespace {
void invokeSlot(norv::EffectFilterParameters* parameters)
{
    if (effectFilterHost && parameters) invokeSlotOf(*effectFilterHost, parameters);
}
} // namespace

EffectFilterHost::EffectFilterHost(const std::string& libraryPath, QMenu* menu, QObject* receiverObject,
                                   QWidget* window)
    : mainWindow(window), receiver(receiverObject)
{
    effectFilterHost = this;
    installedIn = norv::hostCallbacks;
    // The old slots are read before they are replaced; the other way round, the host would save
    // its own functions and leave them in the table when it goes.
    previousDescriptor = installedIn->effectFilterDescriptor;
    previousAction = installedIn->effectFilterAction;
    previousInvoke = installedIn->effectFilterInvoke;
    installedIn->effectFilterDescriptor = descriptorSlot;
    installedIn->effectFilterAction = actionSlot;
    installedIn->effectFilterInvoke = invokeSlot;
    norv::setEffectFilterRunner(replayRunner);

    total = loadLibrary(0, libraryPath, menu);
    if (total == 0) {
        norv::logPrintfAlways("effect filters not loaded from %s", libraryPath.c_str());
        installedIn->showCritical(u"filters not found!", u"Error");
    }
}

// Each host puts back the slots it found, so nested hosts have to go in reverse order. The replay
// runner has no saved predecessor; it is cleared only by the host that effectFilterHost still
// names, so an older host leaves a newer one's runner alone.
EffectFilterHost::~EffectFilterHost()
{
    if (installedIn) {
        installedIn->effectFilterDescriptor = previousDescriptor;
        installedIn->effectFilterAction = previousAction;
        installedIn->effectFilterInvoke = previousInvoke;
    }
    if (effectFilterHost == this) {
        effectFilterHost = nullptr;
        norv::setEffectFilterRunner(nullptr);
    }
}

// Prepares the record before a command. With a null job only the host's part is written, and the
// run fields, such as size and row callbacks, keep the values of the last job.
void EffectFilterHost::refresh(const FilterJob* job)
{
    EffectFilterRecord& r = record;
    r.mainWindow = mainWindow;
    r.zero64 = r.zero72 = r.zero128 = r.zero136 = 0;
    r.nothing144 = doNothing;
    r.zero152 = returnZero;
    r.zero160 = returnZero;
    r.nothing176 = doNothing;
    r.nothing184 = doNothing;
    r.displayTransform = displayTransform;
    r.colourTransform = colourTransform;
    r.dpiScale = dpiScale;
    r.scaleWidgetForDpi = scaleWidget;
    std::memset(r.zero304, 0, sizeof r.zero304);
    if (!job) return;
    r.height = job->height;
    r.width = job->width;
    std::memset(r.reserved8, 0, sizeof r.reserved8);
    r.outputBase = job->outputBase;
    r.left = 0;
    r.top = job->top;
    r.right = job->width;
    r.bottom = job->bottom;
    r.reserved80 = 0;
    r.reserved96 = r.reserved100 = r.reserved120 = r.reserved124 = 0;
    r.reserved168 = r.reserved172 = 0;
    r.inputRow = inputRow;
    r.inputRowDone = inputRowDone;
    r.outputRow = job->withOutputRows ? outputRow : nullptr;
    r.outputRowDone = outputRowDone;
    r.pixelType = job->pixelType;
    r.panorama = job->panorama;
    // This pointer and the post-processor's lead into the panorama, so they hold only as long as
    // it lives.
    r.pixelConverter = job->panorama && job->panorama->colourContext ? &job->panorama->colourContext->converter : nullptr;
    r.postProcessor = job->panorama ? &job->panorama->postProcessor : nullptr;
    r.convertPixels = norv::ioColourCallbacks().convertPixels;
}

// The answer comes back through `argument`, whose type changes with the command: a string
// pointer's address for the name, an int for canApply, 16 scratch bytes for a block. Callers
// preset it, so a filter that writes nothing leaves a defined value.
void EffectFilterHost::send(const Entry& entry, int command, bool withRecord, void* argument)
{
    entry.entry(command, withRecord ? &record : nullptr, argument);
}

// Looks up FXEntry, FXEntry2, FXEntry3 and so on, and makes an entry, a menu id and an action for
// each. The module stays loaded, because the entries keep function addresses inside it.
int EffectFilterHost::loadLibrary(int firstIndex, const std::string& path, QMenu* menu)
{
    std::string error;
    void* module = platform::loadModule(path, &error);
    if (!module) {
        if (!error.empty()) norv::logPrintfAlways("effect filters: %s", error.c_str());
        return 0;
    }
    if (!platform::moduleSymbol(module, "FXEntry")) return 0;
    int index = firstIndex;
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? "FXEntry" : "FXEntry" + std::to_string(n);
        // Entries are numbered without gaps: the first missing name ends the list.
        auto* function = reinterpret_cast<EffectFilterEntry>(platform::moduleSymbol(module, name.c_str()));
        if (!function) break;
        Entry& entry = entries[index];
        entry.kind = 1;
        entry.entry = function;
        refresh(nullptr);
        const char16_t* filterName = nullptr;
        send(entry, EffectFilterCommand::name, true, &filterName);
        entry.name = filterName ? QString::fromUtf16(filterName) : QString();
        // Without a window (batch runs, tests) the host itself owns the actions.
        auto* action = new QAction(entry.name, mainWindow);
        if (!mainWindow) ownedActions.emplace_back(action);
        void* unused = nullptr;
        refresh(nullptr);
        send(entry, EffectFilterCommand::loaded, true, &unused);
        const int id = effectFilterMenuId(index);
        // This id is the action's only link to its filter; runFromAction reads it back from here.
        action->setData(id);
        if (receiver) QObject::connect(action, SIGNAL(triggered()), receiver, SLOT(effect_triggered()));
        if (menu) menu->addAction(action);
        // Only ids below the limit get a key. It is the 16-bit value at byte 8 of the block, taken
        // with memcpy because the address need not be aligned. If two filters give the same key,
        // the later one keeps it.
        if (id < effectFilterKeyedIdLimit && entry.kind == 1) {
            const std::uint8_t* block = nullptr;
            send(entry, EffectFilterCommand::keyBlock, true, &block);
            if (block) {
                std::uint16_t key;
                std::memcpy(&key, block + 8, sizeof key);
                keyActions[key] = id;
            }
        }
        // Indices 0 to 3 are the first four filters, and the separator follows the fourth; with
        // three filters there is none.
        if (index < 4) {
            firstActions.append(action);
            if (index == 3 && menu) menu->addSeparator();
        }
        ++index;
    }
    return index - firstIndex;
}

const EffectFilterHost::Entry* EffectFilterHost::entryForMenuId(int menuId) const
{
    const auto it = entries.find(menuId - effectFilterFirstMenuId);
    if (it == entries.end() || it->second.kind != 1 || !it->second.entry) return nullptr;
    return &it->second;
}

bool EffectFilterHost::query(int menuId, norv::EffectFilterParameters* out)
{
    const Entry* entry = entryForMenuId(menuId);
    if (!entry || !out) return false;
    const EffectFilterDescriptor* descriptor = nullptr;
    send(*entry, EffectFilterCommand::parameters, false, &descriptor);
    if (!descriptor) return false;
    out->key = descriptor->key;
    out->size = descriptor->size;
    // Only the pointer is taken over, so the caller must copy the bytes before the filter's
    // settings change, as apply does.
    out->bytes = descriptor->bytes;
    return true;
}

void invokeSlotOf(EffectFilterHost& host, norv::EffectFilterParameters* parameters)
{
    const auto it = host.keyActions.find(std::uint16_t(parameters->key));
    if (parameters->key > 0xFFFF || it == host.keyActions.end()) return;
    const auto entry = host.entries.find(it->second - effectFilterFirstMenuId);
    if (entry == host.entries.end() || !entry->second.entry) return;
    // The filter takes an effect record as it lies in an edit list: header, then the settings.
    std::vector<std::uint8_t> stored(sizeof(EffectRecordHeader) + parameters->size);
    const EffectRecordHeader header{4, parameters->size, parameters->key};
    std::memcpy(stored.data(), &header, sizeof header);
    if (parameters->size && parameters->bytes)
        std::memcpy(stored.data() + sizeof header, parameters->bytes, parameters->size);
    // The filter receives the address of a pointer to the record. That memory is freed when this
    // function returns, so it is valid only during the call.
    const auto* pointer = reinterpret_cast<const EffectRecordHeader*>(stored.data());
    entry->second.entry(EffectFilterCommand::takeRecord, nullptr, &pointer);
}

// Each question can end the run: canApply must answer non-zero, the result must accept another
// edit, and applyWhole must answer exactly 1. Only then are the blocks filtered.
bool EffectFilterHost::runFromAction(const QAction* action, norv::PanoramaBase* panorama)
{
    if (!action) return false;
    const int id = action->data().toInt();
    const Entry* entry = entryForMenuId(id);
    if (!entry) return false;
    refresh(nullptr);
    int canRun = 0;
    send(*entry, EffectFilterCommand::canApply, true, &canRun);
    if (canRun == 0) return false;
    if (!panorama || !panorama->resultImage) return false;
    StreamImage& result = *panorama->resultImage;
    norv::ImageOperation filter;
    filter.kind = norv::ImageOperationKind::EffectFilter;
    if (!panorama->resultEditFits(filter)) {
        norv::hostCallbacks->showCritical(resultEditRefusedText().toStdU16String().c_str(), u"Fehler");
        return false;
    }
    // The size is noted only while the edit list is empty, so the base stays that of the unedited
    // result when more filters follow.
    if (panorama->resultOperations.empty()) {
        panorama->resultEditBase[0] = result.width();
        panorama->resultEditBase[1] = result.height();
    }
    // Set before applyWhole, since the filter may ask for input rows during it, and cleared right
    // after so that no row callback reaches this image between runs.
    activeRun = {&result, nullptr, nullptr, 0, result.height() - 1, result.height(), 0};
    FilterJob whole;
    whole.height = result.height();
    whole.width = result.width();
    whole.top = 0;
    whole.bottom = result.height();
    whole.pixelType = result.pixelType();
    whole.panorama = panorama;
    refresh(&whole);
    int goOn = 0;
    send(*entry, EffectFilterCommand::applyWhole, true, &goOn);
    activeRun = {};
    if (goOn != 1) return false;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    const norv::HostCallbacks& host = *norv::hostCallbacks;
    host.progressBegin(0);
    host.progressStatus(QObject::tr("Filter anwenden").toStdU16String().c_str());
    const bool applied = apply(panorama, &result, nullptr, &panorama->resultOperations, id);
    host.progressReset();
    QApplication::restoreOverrideCursor();
    return applied;
}

bool EffectFilterHost::apply(norv::PanoramaBase* panorama, StreamImage* stream, norv::tbaseImageData* image,
                             norv::ImageOperationList* edits, int menuId)
{
    const Entry* entry = entryForMenuId(menuId);
    // The two null tests are equal when both images are given or neither is, and both cases are
    // refused.
    if (!entry || (stream == nullptr) == (image == nullptr)) {
        if (!entry) norv::logPrintfAlways("effect filter %d is not loaded: not applied", menuId);
        return false;
    }
    const int pixelType = stream ? stream->pixelType() : image->pixelType();
    const int width = stream ? stream->width() : image->width();
    const int height = stream ? stream->height() : image->height();
    const int bytes = filterBytesPerPixel(pixelType);
    if (bytes == 0 || width <= 0 || height <= 0) return false;
    // Widened before multiplying, so a long row cannot overflow int. At 8 bytes a pixel, 6000
    // pixels make 48,000 bytes a row and 768,000 a block.
    const std::size_t rowBytes = std::size_t(width) * std::size_t(bytes);

    // Both buffers are had before any row changes, so a shortage leaves the image as it was.
    std::unique_ptr<std::uint8_t[]> buffers[2];
    try {
        buffers[0].reset(new std::uint8_t[rowBytes * 16]);
        buffers[1].reset(new std::uint8_t[rowBytes * 16]);
    } catch (const std::bad_alloc&) {
        norv::logPrintfAlways("effect filter: no memory for two blocks of %zu bytes", rowBytes * 16);
        return false;
    }

    // Puts one waiting block into the image. Its rows do not depend on each other, so the pool may
    // share them out; bottom + 1 turns the inclusive last row into the loop's end.
    auto writeBack = [&](int buffer, const PendingBlock& block, bool onPool) {
        auto writeRow = [&](int row) {
            const std::uint8_t* from = buffers[buffer].get() + std::size_t(row - block.top) * rowBytes;
            if (stream) {
                std::uint8_t* to = norv::QMRenderer::lockRowCallback(stream, row, false);
                writeBackRow(from, to, width, pixelType);
                norv::QMRenderer::unlockRowCallback(stream, row);
            } else {
                writeBackRow(from, image->rowPointer(row), width, pixelType);
            }
        };
        if (onPool)
            norv::ThreadPool::parallelFor(norv::poolMain, block.top, block.bottom + 1, [&](int row) { writeRow(row); },
                                          norv::LoopSchedule::Indices);
        else
            for (int row = block.top; row <= block.bottom; ++row) writeRow(row);
    };

    // The buffers take turns. For 40 rows, 0-15 go to buffer 0 and 16-31 to buffer 1; then 0-15
    // are written back and 32-39 filtered into buffer 0, while the image still has 16-31
    // unfiltered. The last two blocks are written after the loop.
    PendingBlock pending[2];
    int which = 0;
    for (int top = 0; top < height; top += 16, which ^= 1) {
        const int bottom = std::min(top + 15, height - 1);
        // The block this buffer held goes into the image only now, one block late, so the filter
        // still reads unfiltered rows above its block.
        if (pending[which].top >= 0) {
            writeBack(which, pending[which], true);
            pending[which] = {};
        }
        std::uint8_t* buffer = buffers[which].get();
        activeRun = {stream, image, buffer, top, bottom, height, rowBytes};
        FilterJob job;
        job.height = height;
        job.width = width;
        job.top = top;
        job.bottom = bottom;
        // Shifted back so that base + row * rowBytes works with image rows: for top 32 and rows of
        // 48,000 bytes it lies 1,536,000 bytes before the buffer, and row 32 lands on its start.
        // Only this block's rows may be reached through it.
        job.outputBase = buffer - std::ptrdiff_t(top) * std::ptrdiff_t(rowBytes);
        job.withOutputRows = true;
        job.pixelType = pixelType;
        job.panorama = panorama;
        refresh(&job);
        std::uint8_t scratch[16] = {};
        send(*entry, EffectFilterCommand::applyBlock, true, scratch);
        pending[which] = {top, bottom};
        if (norv::hostCallbacks->progressFraction) norv::hostCallbacks->progressFraction(double(top) / height);
    }
    activeRun = {};
    // The remaining blocks cover different rows, so their order does not matter. An image of 16
    // rows or fewer leaves only buffer 0 to write.
    if (pending[0].top >= 0) writeBack(0, pending[0], false);
    if (pending[1].top >= 0) writeBack(1, pending[1], false);

    // The settings are asked for after the run and copied, so the list keeps them when the
    // filter's own settings change later.
    if (edits) {
        norv::EffectFilterParameters descriptor{};
        if (query(menuId, &descriptor) && descriptor.size > 0 && descriptor.bytes) {
            norv::ImageOperation op;
            op.kind = norv::ImageOperationKind::EffectFilter;
            op.filterKey = std::int32_t(descriptor.key);
            const auto* from = static_cast<const std::uint8_t*>(descriptor.bytes);
            op.settings.assign(from, from + descriptor.size);
            edits->append(op);
        }
    }
    return true;
}

namespace {
std::unique_ptr<EffectFilterHost> programFilters;
}

// While a host exists, a further call changes nothing and its menu and window are ignored. The
// window serves both as the actions' parent and as their receiver.
void startEffectFilters(QMenu* menu, QWidget* window)
{
    if (programFilters) return;
    // Bound by absolute path from the program's own folder, never through a search path.
    const std::string path = QCoreApplication::applicationDirPath().toStdString() + "/filters.so";
    programFilters = std::make_unique<EffectFilterHost>(path, menu, window, window);
}

// Destroying the host also gives the table slots back and clears the replay runner, so the engine
// no longer calls into it.
void stopEffectFilters()
{
    programFilters.reset();
}

bool applyEffectFilter(norv::PanoramaBase* panorama, StreamImage* stream, norv::tbaseImageData* image,
                       norv::ImageOperationList* edits, int menuId)
{
    return effectFilterHost && effectFilterHost->apply(panorama, stream, image, edits, menuId);
}
