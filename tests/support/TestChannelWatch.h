// Sees every write into a few bytes of memory as it happens: the test's
// stand-in for a reader polling them from another process, which no
// interleaving can slip past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Runs action, stopping after each instruction of this process that writes
// into the memory page(s) around [begin, begin + size), and notes the byte
// at `observed` (which must lie in them) each time. Returns the notes in
// order; none when the watch cannot be set up here.
std::vector<uint8_t> ByteAfterEachWrite(void* begin, size_t size, const volatile uint8_t* observed,
                                        const std::function<void()>& action);
