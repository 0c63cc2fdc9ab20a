// kavix_malloc / kavix_free: aligned blocks from the general heap.
// Blocks the heap happens to align are handed out as they are; the others
// are over-allocated and remembered in alloc_list so that kavix_free can
// find the address the heap returned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/alloc_internal.h"
#include "kavix.h"

namespace {

// Blocks start on a cache line: a multiple of 16 as promised, and of 64 so
// that 256-bit kernels never split a load across two lines (large heap
// blocks otherwise sit 16 bytes past a 32-byte boundary, which costs the
// AVX2 kernels 15-35%).
constexpr std::uintptr_t block_alignment = 64;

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

// Test hook: makes the heap fail after a given number of successes.
constinit int heap_failure_countdown = -1;

void *heap_alloc(std::size_t bytes) {
    if (heap_failure_countdown == 0) return nullptr;
    if (heap_failure_countdown > 0) --heap_failure_countdown;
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

}  // namespace

void kavix_misalign_heap_for_test(bool on) { misaligned_heap = on; }

void *kavix_heap_alloc(std::size_t bytes) { return heap_alloc(bytes); }

void kavix_fail_heap_after(int successes) { heap_failure_countdown = successes; }

int kavix_alloc_list_length() {
    int count = 0;
    for (alloc_block *b = alloc_list.next; b->aligned; b = b->next) ++count;
    return count;
}

extern "C" KAVIX_API void *kavix_malloc(int bytes) {
    if (bytes < 0) return nullptr;
    void *p = data_heap_alloc(static_cast<std::size_t>(bytes));
    if (!p) return nullptr;
    if (is_block_aligned(p)) return p;

    data_heap_free(p);
    void *raw = data_heap_alloc(static_cast<std::size_t>(bytes) + block_alignment);
    if (!raw) return nullptr;
    auto *b = static_cast<alloc_block *>(heap_alloc(sizeof(alloc_block)));
    if (!b) {
        data_heap_free(raw);
        return nullptr;
    }
    auto aligned = (reinterpret_cast<std::uintptr_t>(raw) + block_alignment - 1) &
                   ~(block_alignment - 1);
    *b = {&alloc_list, alloc_list.prev, reinterpret_cast<void *>(aligned), raw};
    alloc_list.prev->next = b;
    alloc_list.prev = b;
    return b->aligned;
}

extern "C" KAVIX_API void kavix_free(void *p) {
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
