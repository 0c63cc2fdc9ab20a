// The message handler: lines reach the calling thread's handler instead of
// standard output, split at newlines and without them; a null handler gives
// standard output its bytes back unchanged; other threads keep printing.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kavix.h"
#include "support/messages.h"
#include "test_util.h"

namespace {

// Checks message routing by collecting delivered lines in a vector and comparing them, and
// captured standard output, with exact text. handler_guard limits the installation to a scope; the
// vector travels as the context pointer, and collect copies each line into it.
void collect(const char *line, void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(line);
}

struct handler_guard {
    explicit handler_guard(std::vector<std::string> *lines) {
        kavix_set_message_handler(collect, lines);
    }
    // Removing the handler can still deliver a held line through collect, so the vector must be
    // declared before the guard and outlive it.
    ~handler_guard() { kavix_set_message_handler(nullptr, nullptr); }
};

TEST(MessageHandler, TakesRefusalsInsteadOfStdout) {
    std::vector<std::string> lines;
    testing::internal::CaptureStdout();
    {
        handler_guard guard(&lines);
        EXPECT_EQ(kavix_plan_dft_1d(12, nullptr, nullptr, KAVIX_FORWARD, KAVIX_ESTIMATE), nullptr);
        kt::buffer a(64), b(64);
        // With ld1=4 and n0=8, row 1 would start at element 4, inside row 0's elements 0 to 7, so
        // planning refuses.
        EXPECT_EQ(kavix_plan_dft_2d(8, 8, 4, a.data(), b.data(), KAVIX_FORWARD, 0), nullptr);
        void *context = nullptr;
        EXPECT_EQ(kavix_get_message_handler(&context), &collect);
        EXPECT_EQ(context, &lines);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(lines, (std::vector<std::string>{"n=12: not supported.",
                                               "kavix_plan_dft_2d: ld1=4 must be at least n0=8."}));
    EXPECT_EQ(kavix_get_message_handler(nullptr), nullptr);
}

TEST(MessageHandler, SplitsLinesAndHoldsIncompleteOnes) {
    std::vector<std::string> lines;
    {
        handler_guard guard(&lines);
        kavix_say("one\ntwo\n");
        kavix_say("thr");
        kavix_say("ee %d", 3);
        // "thr" and "ee 3" carry no newline, so they stay held and the count remains 2 until the
        // next call's leading newline completes "three 3".
        EXPECT_EQ(lines.size(), 2u);
        kavix_say("\n%s\n", std::string(3000, 'x').c_str());  // longer than any buffer
        kavix_say("tail without newline");
    }  // changing the handler hands over the incomplete line
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1], "two");
    EXPECT_EQ(lines[2], "three 3");
    std::string joined;
    // The 3000 characters may arrive in several pieces, so everything between index 3 and the
    // final tail is joined before comparing.
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) joined += lines[i];
    EXPECT_EQ(joined, std::string(3000, 'x'));
    EXPECT_EQ(lines.back(), "tail without newline");
}

TEST(MessageHandler, NullHandlerKeepsStdoutBytes) {
    kavix_set_message_handler(nullptr, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kavix_plan_dft_1d(12, nullptr, nullptr, KAVIX_FORWARD, KAVIX_ESTIMATE), nullptr);
    // The width of 16 puts 12 spaces before "SSE3"; these and the tab before the newline must
    // survive.
    kavix_say("%16s [table=%ld]\t\n", "SSE3", 0L);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "n=12: not supported.\n            SSE3 [table=0]\t\n");
}

TEST(MessageHandler, IsPerThread) {
    std::vector<std::string> lines;
    handler_guard guard(&lines);
    testing::internal::CaptureStdout();
    std::thread other([] { kavix_plan_dft_1d(6, nullptr, nullptr, KAVIX_FORWARD, KAVIX_ESTIMATE); });
    // Joining first ensures the other thread's message is written before the capture is read.
    other.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "n=6: not supported.\n");
    EXPECT_TRUE(lines.empty());
}

}  // namespace
