#pragma once

#include <cstddef>
#include <memory>

// Native memory handed to the development-kit library: taken from the C heap and given back
// right after the call that used it.
namespace release_pool {

// Throws std::bad_alloc when the heap has no room.
void* allocator(std::size_t bytes);

} // namespace release_pool

class UvkReleasePool {
public:
    static void release(void* address);
};

struct NativeRelease {
    void operator()(void* address) const { UvkReleasePool::release(address); }
};

// One allocation of release_pool::allocator, released when it goes out of scope.
using NativeBuffer = std::unique_ptr<char[], NativeRelease>;

NativeBuffer allocateNative(std::size_t bytes);
