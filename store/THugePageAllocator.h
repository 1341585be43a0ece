#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

// An allocator for large tables probed at random (the IPv6 index of tens of thousands
// of devices): a block of 2 MB or more starts on a 2 MB boundary and asks the kernel for
// transparent huge pages, so a look-up costs a cache miss but seldom a page walk as
// well (with 4 KB pages the index spans thousands of pages, more than the TLB holds).
// Smaller blocks come from the ordinary heap. Where huge pages are off, the block is an
// ordinary one.
template <typename T>
class THugePageAllocator {
public:
    using value_type = T;
    static constexpr std::size_t HugePage = std::size_t{2} << 20;

    THugePageAllocator() = default;
    template <typename U>
    THugePageAllocator(const THugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < HugePage)
            return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
        const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
        void* block = std::aligned_alloc(HugePage, rounded);
        if (block == nullptr)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        ::madvise(block, rounded, MADV_HUGEPAGE);  // only advice: refused, the pages stay small
#endif
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t n) noexcept
    {
        if (n * sizeof(T) < HugePage)
            ::operator delete (block, std::align_val_t{alignof(T)});
        else
            std::free(block);
    }

    template <typename U>
    bool operator==(const THugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};
