#include "platform/memory.hpp"

#include <malloc.h>

namespace velmora::platform {

void keep_freed_memory_until_released() {
    // The largest threshold glibc allows on 64-bit systems; larger blocks are still mapped on their own.
    constexpr int largest_mapping_threshold = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, largest_mapping_threshold);
    mallopt(M_TRIM_THRESHOLD, 4 * largest_mapping_threshold);
}

void release_freed_memory() {
    malloc_trim(0);
}

} // namespace velmora::platform
