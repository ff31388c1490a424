// Functions forwarded to a library opened on first use: what they answer when the library or
// the function is missing, and one opening however many threads make the first call.
#include "util/LazyLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

extern "C" int kelp_test_in_missing_library(int value);
extern "C" int kelp_test_missing_in_libc(int value);
extern "C" void kelp_test_procedure_in_missing_library(int* value);

namespace {

LazyLibrary missingLibrary("libkelp-test-no-such-library.so.0");
LazyLibrary libc("libc.so.6");

}  // namespace

KELP_LAZY_FUNCTION(missingLibrary, int, kelp_test_in_missing_library, (int value), (value), -1)
KELP_LAZY_FUNCTION(libc, int, kelp_test_missing_in_libc, (int value), (value), -2)
KELP_LAZY_PROCEDURE(missingLibrary, kelp_test_procedure_in_missing_library, (int* value), (value))

namespace {

TEST(LazyLibrary, MissingLibraryOrFunctionAnswersTheFailureValue)
{
    EXPECT_EQ(kelp_test_in_missing_library(7), -1);
    EXPECT_EQ(kelp_test_in_missing_library(7), -1);  // asked once, answered the same again
    EXPECT_EQ(kelp_test_missing_in_libc(7), -2);
    int untouched = 5;
    kelp_test_procedure_in_missing_library(&untouched);
    EXPECT_EQ(untouched, 5);
}

TEST(LazyLibrary, FirstCallsFromManyThreadsFindOneFunction)
{
    LazyLibrary library("libc.so.6");
    std::vector<void*> found(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] { found[i] = library.Symbol("strlen"); });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(found[0], nullptr);
    for (void* address : found)
        EXPECT_EQ(address, found[0]);
    using Strlen = size_t (*)(const char*);
    EXPECT_EQ(reinterpret_cast<Strlen>(found[0])("four"), 4u);
}

}  // namespace
