#pragma once

// The threads of a row beside OpenCV: one (poolMain held, so that the project's loops run inline
// on the calling thread, and OpenCV on one thread) or poolMain's count on both sides. OpenCV's
// own setting comes back at the end. Diagnostics of the benchmark programs only.

#include "bench/PeerRatio.h"

#include <opencv2/core.hpp>

#include <optional>

namespace benchsupport {

class PeerThreads
{
public:
    explicit PeerThreads(bool oneThread)
        : threads(oneThread ? 1 : norv::poolMain.threadCount()), previous(cv::getNumThreads())
    {
        cv::setNumThreads(threads);
        if (oneThread) inlineLoops.emplace();
    }
    ~PeerThreads()
    {
        inlineLoops.reset();
        cv::setNumThreads(previous);
    }
    PeerThreads(const PeerThreads&) = delete;
    PeerThreads& operator=(const PeerThreads&) = delete;

    const int threads; // on each side

private:
    int previous;
    std::optional<InlineLoops> inlineLoops;
};

} // namespace benchsupport
