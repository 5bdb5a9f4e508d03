#pragma once
// Heap allocations made by the whole process so far.
long AllocationCount();
