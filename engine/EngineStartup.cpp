#include "engine/EngineStartup.h"

#include "engine/host/Folders.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/BlendTables.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PostProcessorTables.h"
#include "engine/image/ProgramObjects.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/registration/LensDistortionFit.h"
#include "lib/2D/HalfFloat.h"
#include "platform/cpu.h"
#include "platform/memory.h"

#include <algorithm>

namespace norv {
namespace {
bool started = false;
}

void engineStartup(int workers)
{
    if (started)
        return;
    started = true;

    // Before any table is built from half floats and before any worker exists.
    cpuHasF16c = platform::cpuFeatures().f16c ? 1 : 0;

    initPostProcessorTables();
    // Monitor and built-in profiles and the program-wide converters, before any document.
    initColourManagement();

    // Neutral settings and empty holders exist before anything that may read them.
    createProgramObjects();

    // The pools number their workers as they start; stream images size their per-thread pin
    // tables by the result, so this comes before the first image exists.
    if (workers > 0) {
        // A run given its number of threads gets one pool of that many workers: nested fills and
        // seam routing run on the thread that asks for them, so no more than `workers` threads
        // work while the calling one waits. The preview pool's one worker stays, idle unless a
        // window shows a preview (its renders have no other road).
        WorkerIndexRegistry& registry = poolMain.indexRegistry();
        registry.beginNumbering();
        poolMain.start(std::min(workers, maxPoolWorkers), 0);
        poolRender.start(1, registry.indexCount());
        registry.reserveFree(reservedWorkerIndices);
    } else {
        startWorkerPools(std::min(platform::processorCount(), maxPoolWorkers));
    }

    // Progress reaches the user only from the thread that started the pools. The host table is
    // already installed: the console back-end unless main installed the user interface's.
    setProgressThreadTest(&ThreadPool::isProgressThread);

    // After the worker pools have started and before any window exists.
    initBlendTables();

    // Until the settings name a temporary folder, swap files go to a private one in the system's.
    QMRenderer::StreamImage::initImageSystem(QMRenderer::StreamImage::defaultSwapFolder());

    // Samplers and renders reach the project's images through these from the first context on.
    installSourceImageSamplerHooks();
    // Old-model lens distortions fit their inverse on the minimiser, above the geometry.
    QMRegistration::installLensDistortionFit();
}

void engineShutdown()
{
    if (!started)
        return;
    started = false;

    // Every swap transfer needs the buffer, so it goes while the pools still run no image pass.
    QMRenderer::StreamImage::shutdownImageSystem();
    removeFreshTempFolders();
    releaseTempFolder();
    stopWorkerPools();
    setProgressThreadTest(nullptr);
    // No worker can be running a colour transform any more.
    shutdownColourManagement();

    // Last: every pool has stopped, so nothing can still reach them.
    destroyProgramObjects();
}

} // namespace norv
