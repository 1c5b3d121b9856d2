#pragma once

namespace velmora::platform {

// Makes the allocator keep what large blocks free until release_freed_memory() hands it back. By default it maps
// each block of megabytes afresh and returns it on free, so every large message faulted its pages in again. Call
// once at start-up, before the threads: the setting is the whole process's.
void keep_freed_memory_until_released();

// Hands what the allocator keeps back to the system (glibc's trim of every arena).
void release_freed_memory();

} // namespace velmora::platform
