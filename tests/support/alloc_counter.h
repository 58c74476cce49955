// Counts the heap allocations of the test program (operator new), so a test
// can prove that some code makes none.
#pragma once

#include <cstddef>

size_t HeapAllocations();
