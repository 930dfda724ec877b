#pragma once

#include <cstddef>

// The bytes held through operator new, which this unit replaces for the whole program: the heap
// peak of one run, free of the page-level noise of the working set. Single-threaded use only.
namespace heapcount {

void start();
// The most bytes held at once since start(), not counting blocks allocated before it.
std::size_t stop();

// The usable size of a heap block, so that string and vector capacity counts; defined by the
// platform's half.
std::size_t blockSize(void* block);

} // namespace heapcount
