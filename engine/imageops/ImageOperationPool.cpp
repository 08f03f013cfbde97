/*
 * Holds the one shared pointer that redirects image row loops; while it is null, poolMain serves
 * them.
 */
#include "engine/imageops/ImageOperationPool.h"

#include "engine/parallel/ThreadPool.h"

namespace norv {

namespace {
ThreadPool* operationPool = nullptr;
}

ThreadPool& imageOperationPool()
{
    return operationPool ? *operationPool : poolMain;
}

void setImageOperationPool(ThreadPool* pool)
{
    operationPool = pool;
}

} // namespace norv
