#pragma once

namespace norv {

class ThreadPool;

// The pool the image operations (turns, copies, area averaging, resampling) run their row loops
// on: poolMain, unless a test or benchmark installs another to compare worker counts. Set only
// while no operation runs.
ThreadPool& imageOperationPool();
void setImageOperationPool(ThreadPool* pool); // null: poolMain again

} // namespace norv
