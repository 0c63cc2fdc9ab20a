// kavix_malloc / kavix_free: aligned blocks from the general heap.
// Small blocks the heap happens to align are handed out as they are; the
// others, and every block of a page or more (placed within its page, see
// below), are over-allocated and remembered in alloc_list so that
// kavix_free can find the address the heap returned.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/alloc_internal.h"
#include "kavix.h"

namespace {

// Blocks start on a cache line: a multiple of 16 as promised, and of 64 so
// that 256-bit kernels never split a load across two lines (large heap
// blocks otherwise sit 16 bytes past a 32-byte boundary, which costs the
// AVX2 kernels 15-35%).
constexpr std::uintptr_t block_alignment = 64;

// Blocks of a page or more start alternately on a page boundary and half a
// page past one. Arrays from consecutive calls (a plan's input and output)
// would otherwise start a few lines apart modulo 4 KiB: a pass then loads
// from addresses that match, in their low twelve bits, stores it has just
// issued to the other array, and the processor holds those loads back until
// the stores complete (measured: 6-11% on 2^10..2^13-point transforms).
// Half a page apart, the legs of a pass never meet that way.
constexpr std::size_t page_bytes = 4096;
constinit std::uintptr_t next_page_offset = 0;  // 0 or page_bytes / 2

// Blocks of huge_bytes or more start within a huge page (2 MiB) and ask the
// kernel to back them with huge pages where it can: a transform of such an
// array walks it with strides of pages (the four-step passes write every
// row of the result, each on a page of its own, in one visit), and with
// 4 KiB pages most of those visits miss the TLB (2^22 points: 11% of the
// time). Only the advice is given: where the system has no huge pages to
// spare, or never gives them, the block is an ordinary one. The start stays
// `offset` past the huge page, as the rule above places it.
constexpr std::size_t huge_bytes = std::size_t{2} << 20;

void advise_huge_pages(void *start, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(start, bytes, MADV_HUGEPAGE);  // advice only: failure leaves 4 KiB pages
#else
    (void)start, (void)bytes;
#endif
}

bool is_block_aligned(const void *p) {
    return (reinterpret_cast<std::uintptr_t>(p) & (block_alignment - 1)) == 0;
}

struct alloc_block {
    alloc_block *next;
    alloc_block *prev;
    void *aligned;  // handed to the caller; null in the sentinel
    void *raw;      // returned by the heap
};

constinit alloc_block alloc_list = {&alloc_list, &alloc_list, nullptr, nullptr};
// Guards alloc_list, next_page_offset and the misaligned-heap slots: any
// thread may allocate and free.
constinit std::mutex alloc_mutex;

// Test hook: makes the heap fail after a given number of successes.
constinit std::atomic<int> heap_failure_countdown{-1};

void *heap_alloc(std::size_t bytes) {
    int left = heap_failure_countdown.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return nullptr;
        if (heap_failure_countdown.compare_exchange_weak(left, left - 1)) break;
    }
    return std::malloc(bytes);
}

// Test hook: a heap whose blocks sit 8 bytes off a 16-byte boundary, so that
// the over-allocation path is tested apart from what the real heap gives.
constinit bool misaligned_heap = false;
constexpr int misaligned_slots = 64;
constinit void *misaligned_raw[misaligned_slots] = {};

void *data_heap_alloc(std::size_t bytes) {
    if (!misaligned_heap) return heap_alloc(bytes);
    for (int i = 0; i < misaligned_slots; ++i) {
        if (misaligned_raw[i]) continue;
        auto *raw = static_cast<char *>(heap_alloc(bytes + 24));  // room for the shift
        if (!raw) return nullptr;
        misaligned_raw[i] = raw;
        return (reinterpret_cast<std::uintptr_t>(raw) & 15u) == 8 ? raw : raw + 8;
    }
    return nullptr;
}

void data_heap_free(void *p) {
    for (int i = 0; i < misaligned_slots; ++i) {
        auto *raw = static_cast<char *>(misaligned_raw[i]);
        if (raw && (p == raw || p == raw + 8)) {
            std::free(raw);
            misaligned_raw[i] = nullptr;
            return;
        }
    }
    std::free(p);
}

// A block of `bytes` from the heap, starting `offset` bytes past a multiple
// of `alignment`, listed so that kavix_free finds what the heap returned.
// Blocks of huge_bytes or more are aligned to a huge page instead, with
// room for the whole huge pages they touch (only address space: the pages
// past the block are never written), which get the advice.
void *listed_block(std::size_t bytes, std::uintptr_t alignment, std::uintptr_t offset) {
    const bool huge = bytes >= huge_bytes;
    if (huge) alignment = huge_bytes;
    const std::size_t room = huge ? huge_bytes : 0;
    void *raw = data_heap_alloc(bytes + alignment - 1 + offset + room);
    if (!raw) return nullptr;
    auto *b = static_cast<alloc_block *>(heap_alloc(sizeof(alloc_block)));
    if (!b) {
        data_heap_free(raw);
        return nullptr;
    }
    const auto base = (reinterpret_cast<std::uintptr_t>(raw) + alignment - 1) & ~(alignment - 1);
    if (huge)
        advise_huge_pages(reinterpret_cast<void *>(base),
                          (bytes + offset + huge_bytes - 1) & ~(huge_bytes - 1));
    const auto aligned = base + offset;
    *b = {&alloc_list, alloc_list.prev, reinterpret_cast<void *>(aligned), raw};
    alloc_list.prev->next = b;
    alloc_list.prev = b;
    return b->aligned;
}

}  // namespace

void kavix_misalign_heap_for_test(bool on) { misaligned_heap = on; }

void *kavix_heap_alloc(std::size_t bytes) { return heap_alloc(bytes); }

void kavix_fail_heap_after(int successes) { heap_failure_countdown = successes; }

int kavix_alloc_list_length() {
    std::lock_guard<std::mutex> hold(alloc_mutex);
    int count = 0;
    for (alloc_block *b = alloc_list.next; b->aligned; b = b->next) ++count;
    return count;
}

namespace {

void *allocate(int bytes) {
    if (bytes < 0) return nullptr;
    const auto size = static_cast<std::size_t>(bytes);
    if (size >= page_bytes) {
        void *p = listed_block(size, page_bytes, next_page_offset);
        if (p) next_page_offset ^= page_bytes / 2;
        return p;
    }
    void *p = data_heap_alloc(size);
    if (!p) return nullptr;
    if (is_block_aligned(p)) return p;
    data_heap_free(p);
    return listed_block(size, block_alignment, 0);
}

}  // namespace

extern "C" KAVIX_API void *kavix_malloc(int bytes) {
    std::lock_guard<std::mutex> hold(alloc_mutex);
    return allocate(bytes);
}

void *kavix_malloc_apart_from(int bytes, const void *partner) {
    std::lock_guard<std::mutex> hold(alloc_mutex);
    if (bytes < 0 || static_cast<std::size_t>(bytes) < page_bytes || !partner)
        return allocate(bytes);
    const auto offset = ((reinterpret_cast<std::uintptr_t>(partner) + page_bytes / 2) &
                         (page_bytes - 1)) & ~(block_alignment - 1);
    return listed_block(static_cast<std::size_t>(bytes), page_bytes, offset);
}

extern "C" KAVIX_API void kavix_free(void *p) {
    std::lock_guard<std::mutex> hold(alloc_mutex);
    alloc_block *b = alloc_list.next;
    while (b->aligned && b->aligned != p) b = b->next;
    if (b->aligned) {
        b->prev->next = b->next;
        b->next->prev = b->prev;
        data_heap_free(b->raw);
        std::free(b);
        return;
    }
    data_heap_free(p);
}
