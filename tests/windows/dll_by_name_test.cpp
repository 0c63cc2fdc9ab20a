// The DLL as a program that only knows its name sees it: every function of
// the header resolves by name with GetProcAddress, and the DLL computes what
// the statically linked library computes, bit for bit.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kavix.h"

namespace {

// Loads the DLL once for the whole suite, refills a table of function pointers before each test,
// and makes the calls under test through that table. The process then holds two copies of the
// library, the DLL's and the statically linked one, and the linked one serves as the reference for
// timer and transforms. The pointers are valid only while the shared module handle stays loaded,
// so none may outlive the suite. Plans and blocks go back to the copy that made them.
struct dll_functions {
    decltype(&kavix_plan_dft_1d) plan_dft_1d;
    decltype(&kavix_execute) execute;
    decltype(&kavix_destroy_plan) destroy_plan;
    decltype(&kavix_malloc) malloc;
    decltype(&kavix_free) free;
    decltype(&kavix_get_wtime) get_wtime;
    decltype(&kavix_version) version;
    decltype(&kavix_test_dft_1d) test_dft_1d;
};

class DllByName : public ::testing::Test {
protected:
    // A failed load only leaves the handle null here; SetUp turns that into a test failure.
    static void SetUpTestSuite() { module = LoadLibraryA(KAVIX_DLL_NAME); }
    static void TearDownTestSuite() {
        if (module) FreeLibrary(module);
        module = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls through
        // an empty table.
        ASSERT_NE(module, nullptr) << KAVIX_DLL_NAME << " did not load, error "
                                   << GetLastError();
        // The cast type comes from the table member, which takes it from the header, so a changed
        // signature carries through. The compiler can't check the string against the member, so
        // the two must be kept in step by hand.
        f.plan_dft_1d = resolve<decltype(f.plan_dft_1d)>("kavix_plan_dft_1d");
        f.execute = resolve<decltype(f.execute)>("kavix_execute");
        f.destroy_plan = resolve<decltype(f.destroy_plan)>("kavix_destroy_plan");
        f.malloc = resolve<decltype(f.malloc)>("kavix_malloc");
        f.free = resolve<decltype(f.free)>("kavix_free");
        f.get_wtime = resolve<decltype(f.get_wtime)>("kavix_get_wtime");
        f.version = resolve<decltype(f.version)>("kavix_version");
        f.test_dft_1d = resolve<decltype(f.test_dft_1d)>("kavix_test_dft_1d");
    }

    template <class Fn>
    static Fn resolve(const char *name) {
        FARPROC p = GetProcAddress(module, name);
        // ASSERT_NE needs a function returning void. The non-fatal check also lets SetUp go on and
        // report every missing name in one run.
        EXPECT_NE(p, nullptr) << name << " is not exported by name";
        // Through the generic function pointer type, which any function
        // pointer converts to and from without a diagnostic.
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
    }

    static HMODULE module;
    dll_functions f{};
};

HMODULE DllByName::module = nullptr;

TEST_F(DllByName, ResolvesEveryFunctionOfTheHeader) {
    // Generated at configuration from the KAVIX_API declarations of kavix.h.
    const char *const header_functions[] = {
#include "header_functions.inc"
    };
    for (const char *name : header_functions)
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    // Internals stay inside.
    for (const char *name : {"build_normal_table", "kavix_build_stages", "variant_table"})
        EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
}

TEST_F(DllByName, VersionAndLabel) {
    char label[8];
    // "ZIRPEL" and its terminator take 7 of the 8 bytes. With the array full of 'x', the
    // comparison can only succeed if the call writes the terminating zero itself.
    std::memset(label, 'x', sizeof label);
    EXPECT_EQ(f.version(label), 20071031);
    EXPECT_STREQ(label, "ZIRPEL");
    EXPECT_EQ(f.version(nullptr), 20071031);
}

TEST_F(DllByName, AllocatesAlignedBlocks) {
    // Blocks stay allocated until the loop ends, so a later size can't be handed the address of an
    // earlier one.
    std::vector<void *> blocks;
    for (int bytes : {1, 8, 16, 24, 1000, 4096, 100000}) {
        void *p = f.malloc(bytes);
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << bytes;
        std::memset(p, 0xa5, static_cast<std::size_t>(bytes));
        blocks.push_back(p);
    }
    for (void *p : blocks) f.free(p);
    EXPECT_EQ(f.malloc(-1), nullptr);
}

TEST_F(DllByName, TimerAgreesWithTheStaticLibrary) {
    // The DLL's reading is taken between two static ones, so the order holds only if both copies
    // share one clock, origin and unit. Equal readings are allowed because the clock may not tick
    // between calls.
    const double a = kavix_get_wtime();
    const double b = f.get_wtime();
    const double c = kavix_get_wtime();
    EXPECT_LE(a, b);
    EXPECT_LE(b, c);
}

// Estimated plans choose the same row and map in both copies, so the
// results must match bit for bit.
TEST_F(DllByName, TransformsMatchTheStaticLibraryBitForBit) {
    // Lengths run from 1 to 16384, including the one-point transform.
    for (int k = 0; k <= 14; ++k) {
        const int n = 1 << k;
        for (int sign : {KAVIX_FORWARD, KAVIX_BACKWARD}) {
            auto *din = static_cast<kavix_complex *>(f.malloc(16 * n));
            auto *dout = static_cast<kavix_complex *>(f.malloc(16 * n));
            auto *lin = static_cast<kavix_complex *>(kavix_malloc(16 * n));
            auto *lout = static_cast<kavix_complex *>(kavix_malloc(16 * n));
            ASSERT_TRUE(din && dout && lin && lout);
            kavix_plan *dplan = f.plan_dft_1d(n, din, dout, sign, KAVIX_ESTIMATE);
            kavix_plan *lplan = kavix_plan_dft_1d(n, lin, lout, sign, KAVIX_ESTIMATE);
            ASSERT_NE(dplan, nullptr) << n;
            ASSERT_NE(lplan, nullptr) << n;
            // Input is written after planning, so the result doesn't depend on planning leaving
            // the arrays untouched.
            for (int j = 0; j < n; ++j) {
                // The chained assignment computes each value once and stores it twice, so both
                // inputs have identical bits.
                din[j][0] = lin[j][0] = std::sin(0.37 * j + k);
                din[j][1] = lin[j][1] = std::cos(1.13 * j - sign);
            }
            f.execute(dplan);
            kavix_execute(lplan);
            // Comparing bytes is stricter than comparing doubles: 0.0 and -0.0 count as different
            // here.
            EXPECT_EQ(std::memcmp(dout, lout, 16 * static_cast<std::size_t>(n)), 0)
                << "n=" << n << " sign=" << sign;
            f.destroy_plan(dplan);
            kavix_destroy_plan(lplan);
            f.free(din);
            f.free(dout);
            kavix_free(lin);
            kavix_free(lout);
        }
    }
}

TEST_F(DllByName, SelfTestPassesThroughTheDll) {
    const int n = 256;
    auto *in = static_cast<kavix_complex *>(f.malloc(16 * n));
    auto *out = static_cast<kavix_complex *>(f.malloc(16 * n));
    ASSERT_TRUE(in && out);
    EXPECT_EQ(f.test_dft_1d(n, in, out, KAVIX_FORWARD, 0), 0);
    EXPECT_EQ(f.test_dft_1d(n, in, out, KAVIX_BACKWARD, 0), 0);
    // Length 3, not a power of two, must be refused with -1, as distinct from the 0 of a passed
    // test.
    EXPECT_EQ(f.test_dft_1d(3, in, out, KAVIX_FORWARD, 0), -1);
    f.free(in);
    f.free(out);
}

}  // namespace
