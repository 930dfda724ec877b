/*
 * Routes the replaced forms of operator new and delete through one allocating and one releasing
 * function, which keep a running total of block sizes and its highest value. The totals move only
 * between start and stop. Sizes are asked of the block itself, so deletes that pass no size
 * balance too.
 */
#include "HeapCount.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

bool counting = false;
std::size_t held = 0;
std::size_t peak = 0;

void* allocate(std::size_t size) {
    // malloc may answer a request for zero bytes with null, which would pass for exhausted memory
    // here.
    void* const block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    if (counting) {
        held += heapcount::blockSize(block);
        peak = std::max(peak, held);
    }
    return block;
}

void release(void* block) {
    // A block from before start() may go while counting: never below zero.
    if (block != nullptr && counting) {
        held -= std::min(held, heapcount::blockSize(block));
    }
    std::free(block);
}

} // namespace

namespace heapcount {

void start() {
    held = 0;
    peak = 0;
    counting = true;
}

std::size_t stop() {
    counting = false;
    return peak;
}

} // namespace heapcount

void* operator new(std::size_t size) {
    return allocate(size);
}

void* operator new[](std::size_t size) {
    return allocate(size);
}

void operator delete(void* block) noexcept {
    release(block);
}

void operator delete[](void* block) noexcept {
    release(block);
}

void operator delete(void* block, std::size_t) noexcept {
    release(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
