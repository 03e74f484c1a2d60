/*
 * Takes native memory from the C heap and frees it there; asking for 0 bytes takes 1, so a null
 * result means no room.
 */
#include "app/uvk_zorvan/release_pool.h"

#include <cstdlib>
#include <new>

namespace release_pool {

void* allocator(std::size_t bytes) {
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace release_pool

void UvkReleasePool::release(void* address) { std::free(address); }

NativeBuffer allocateNative(std::size_t bytes) {
    return NativeBuffer(static_cast<char*>(release_pool::allocator(bytes)));
}
