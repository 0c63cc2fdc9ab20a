// kavix_malloc / kavix_free on both paths and under heap exhaustion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/alloc_internal.h"
#include "kavix.h"

namespace {

bool aligned16(const void *p) { return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0; }

struct misaligned_heap {
    misaligned_heap() { kavix_misalign_heap_for_test(true); }
    ~misaligned_heap() { kavix_misalign_heap_for_test(false); }
};

// Every block starts on a 64-byte line; the heap's own blocks are handed out
// as they are when it aligned them, and listed otherwise.
TEST(Alloc, BlocksStartOnACacheLine) {
    const int before = kavix_alloc_list_length();
    void *blocks[16];
    int listed = 0;
    for (int i = 0; i < 16; ++i) {
        blocks[i] = kavix_malloc(1000 + 4096 * i);
        ASSERT_NE(blocks[i], nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % 64, 0u);
        std::memset(blocks[i], 0xab, 1000 + 4096 * i);
        const int now = kavix_alloc_list_length() - before;
        EXPECT_TRUE(now == listed || now == listed + 1);
        listed = now;
    }
    for (void *p : blocks) kavix_free(p);
    EXPECT_EQ(kavix_alloc_list_length(), before);
}

// Blocks of a page or more alternate between a page boundary and half a
// page past one, so that two arrays allocated one after the other never
// start a few lines apart modulo 4 KiB; each is usable to its last byte.
TEST(Alloc, PageSizedBlocksStartHalfAPageApart) {
    const int before = kavix_alloc_list_length();
    for (int bytes : {4096, 16 * 1024 + 16, 1 << 20, 3 << 20}) {
        void *a = kavix_malloc(bytes), *b = kavix_malloc(bytes);
        ASSERT_TRUE(a && b);
        const auto pa = reinterpret_cast<std::uintptr_t>(a) % 4096,
                   pb = reinterpret_cast<std::uintptr_t>(b) % 4096;
        EXPECT_TRUE(pa == 0 || pa == 2048) << pa;
        EXPECT_EQ((pb + 4096 - pa) % 4096, 2048u) << bytes;
        std::memset(a, 1, bytes);
        std::memset(b, 2, bytes);
        kavix_free(b);
        kavix_free(a);
    }
    EXPECT_EQ(kavix_alloc_list_length(), before);
    for (int successes : {0, 1}) {  // the block, its list entry
        kavix_fail_heap_after(successes);
        EXPECT_EQ(kavix_malloc(8192), nullptr) << successes;
        kavix_fail_heap_after(-1);
        EXPECT_EQ(kavix_alloc_list_length(), before);
    }
}

// A chain's scratch starts half a page from the array it alternates with,
// wherever that array starts; it is freed like any block.
TEST(Alloc, ScratchStartsHalfAPageFromItsPartner) {
    const int before = kavix_alloc_list_length();
    auto *base = static_cast<char *>(kavix_malloc(3 * 4096));
    ASSERT_NE(base, nullptr);
    for (int bytes : {64 * 1024, 4 << 20})
        for (std::uintptr_t shift : {0u, 64u, 1024u, 2048u, 4032u}) {
            const char *partner = base + shift;
            void *scratch = kavix_malloc_apart_from(bytes, partner);
            ASSERT_NE(scratch, nullptr);
            const auto distance = (reinterpret_cast<std::uintptr_t>(scratch) -
                                   reinterpret_cast<std::uintptr_t>(partner)) % 4096;
            EXPECT_EQ(distance, 2048u) << shift;
            std::memset(scratch, 3, bytes);
            kavix_free(scratch);
        }
    kavix_free(base);
    EXPECT_EQ(kavix_alloc_list_length(), before);
    for (int successes : {0, 1}) {  // the block, its list entry
        kavix_fail_heap_after(successes);
        EXPECT_EQ(kavix_malloc_apart_from(8192, &before), nullptr) << successes;
        kavix_fail_heap_after(-1);
        EXPECT_EQ(kavix_alloc_list_length(), before);
    }
}

// The kernel's flags for the mapping that holds p ("VmFlags" of
// /proc/self/smaps), or empty where the system does not show them.
std::string mapping_flags(const void *p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long lo = 0, hi = 0;
        char dash = 0;
        if (std::sscanf(line.c_str(), "%lx%c%lx", &lo, &dash, &hi) == 3 && dash == '-')
            inside = at >= lo && at < hi;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line + " ";
    }
    return {};
}

bool system_grants_huge_page_advice() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return !text.empty() && text.find("[never]") == std::string::npos;
}

// Blocks of 2 MiB or more start within a huge page, at the offset the
// half-page rule gives, and carry the advice to back them with huge pages
// (which the large transforms need for speed) from their first byte to
// their last; checked where the system shows a mapping's flags.
TEST(Alloc, LargeBlocksStartInAHugePageAndCarryTheAdvice) {
    const int before = kavix_alloc_list_length();
    for (int bytes : {2 << 20, (48 << 20) + 16}) {
        auto *a = static_cast<char *>(kavix_malloc(bytes));
        ASSERT_NE(a, nullptr);
        const auto offset = reinterpret_cast<std::uintptr_t>(a) % (2 << 20);
        EXPECT_TRUE(offset == 0 || offset == 2048) << offset;
        std::memset(a, 5, bytes);
        if (system_grants_huge_page_advice() && !mapping_flags(a).empty()) {
            EXPECT_NE(mapping_flags(a).find(" hg "), std::string::npos) << mapping_flags(a);
            EXPECT_NE(mapping_flags(a + bytes - 1).find(" hg "), std::string::npos);
        }
        kavix_free(a);
    }
    EXPECT_EQ(kavix_alloc_list_length(), before);
}

TEST(Alloc, MisalignedHeapBlocksAreOverAllocatedAndListed) {
    misaligned_heap heap;
    const int before = kavix_alloc_list_length();
    void *blocks[5];
    for (int i = 0; i < 5; ++i) {
        blocks[i] = kavix_malloc(100 + i);
        ASSERT_NE(blocks[i], nullptr);
        EXPECT_TRUE(aligned16(blocks[i]));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % 64, 0u);
        std::memset(blocks[i], i, 100 + i);  // the whole requested size is usable
    }
    EXPECT_EQ(kavix_alloc_list_length(), before + 5);
    // Freed out of order, each finds its own entry.
    for (int i : {2, 0, 4, 1, 3}) kavix_free(blocks[i]);
    EXPECT_EQ(kavix_alloc_list_length(), before);
}

TEST(Alloc, NullAndNegativeSizes) {
    kavix_free(nullptr);
    EXPECT_EQ(kavix_malloc(-1), nullptr);
    EXPECT_EQ(kavix_malloc(-16), nullptr);
}

TEST(Alloc, HeapFailureOnEveryPathGivesNull) {
    {
        kavix_fail_heap_after(0);  // the first try fails
        EXPECT_EQ(kavix_malloc(64), nullptr);
        kavix_fail_heap_after(-1);
    }
    misaligned_heap heap;
    const int before = kavix_alloc_list_length();
    for (int successes : {0, 1, 2}) {  // first try, over-allocation, list entry
        kavix_fail_heap_after(successes);
        EXPECT_EQ(kavix_malloc(64), nullptr) << successes;
        kavix_fail_heap_after(-1);
        EXPECT_EQ(kavix_alloc_list_length(), before);
    }
}

}  // namespace
