// Memory: allocation that reports failure instead of ending the program, and the free-memory
// figures from which the line store sizes its RAM.
#ifndef QUILBY_PLATFORM_OS_MEMORY_H_
#define QUILBY_PLATFORM_OS_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// A block of Size bytes, contents undefined, or null when it cannot be had. Never ends the program.
void* Allocate(size_t Size);

// Gives back a block that Allocate returned, with the size it was asked for. Null does
// nothing.
void Release(void* Block, size_t Size);

// The same, for a typed pointer variable, which becomes null.
template <typename T>
void Release(T*& Block, size_t Size) {
  Release(static_cast<void*>(Block), Size);
  Block = nullptr;
}

// A block of Size bytes that holds zeros, for memory that is filled soon after as a whole, such as
// the store's pages: fresh pages from the system, which no one has to clear, each taken on its first
// use. Null when it cannot be had. Never ends the program.
void* AllocateZeroed(size_t Size);

// The same, in the system's large pages (2 MB here) where it offers them to a program that asks
// (Linux's transparent huge pages, "always" or "madvise") and has them free as they are: the first
// touch of one takes it whole, one fault for 512 small pages, and clears it in a fraction of their
// time. The block starts on a large page; its last part that is less than one is in small pages.
// Where the system has no large pages free as they are (gathering them stalls a fault for
// milliseconds), or they are off, the block is in small pages, as AllocateZeroed's. A large page's
// fault clears it whole before it returns: on a busy machine that can hold the faulting thread for
// milliseconds now and then. Given back by ReleaseZeroed.
void* AllocateZeroedLarge(size_t Size);

// Gives back a block that AllocateZeroed or AllocateZeroedLarge returned, with the size it was
// asked for. Null does nothing.
void ReleaseZeroed(void* Block, size_t Size);

// Takes, on the calling thread, the first-touch faults of the pages that hold the Size bytes at
// Start, inside a block that AllocateZeroed or AllocateZeroedLarge returned, so that a later first
// write finds them in place. Not a byte of them changes, so another thread may be writing the same
// bytes meanwhile.
// False, with nothing done, where the system cannot do it without writing (before Linux 5.14).
bool PrepareForWriting(void* Start, size_t Size);

// Bytes of memory the program may still take: what the system reports as available, but no more
// than the process's own resource limits (address space, data segment) leave. Memory is not split
// into blocks here: the largest single block that can be had is this figure too.
int64_t FreeMemory();

// Bytes the process's own limit on its address space (every mapping) and on its data (its private
// writable mappings) still leave, whatever the system has free; -1 when that one is not limited.
// For a part that maps libraries and memory it cannot count itself, such as the window, to refuse
// to start rather than be cut off half-way.
int64_t AddressSpaceHeadroom();
int64_t DataHeadroom();

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_MEMORY_H_
