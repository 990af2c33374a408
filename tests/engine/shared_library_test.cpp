/*
 * Checks a wrapper for loading shared libraries against the system's real math library: a function
 * bound from it must work when called, and a missing library or symbol must give an error that
 * names it.
 */
#include "engine/shared_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using engine::SharedLibrary;

namespace {

TEST(SharedLibraryTest, BindsACallOfARealLibraryThatThenWorks) {
    auto library = SharedLibrary::Open("libm.so.6");
    ASSERT_TRUE(library) << library.error().message;
    EXPECT_EQ(library->Name(), "libm.so.6");

    // Bind fills this pointer, whose type must match the C signature of hypot. Calling it with 3
    // and 4 gives the square root of 9 + 16, which is 5.
    double (*hypotenuse)(double, double) = nullptr;
    auto bound = library->Bind(hypotenuse, "hypot");
    ASSERT_TRUE(bound) << bound.error().message;
    ASSERT_NE(hypotenuse, nullptr);
    EXPECT_DOUBLE_EQ(hypotenuse(3, 4), 5);

    // A second open of the same soname is the copy already loaded.
    auto again = SharedLibrary::Open("libm.so.6");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Symbol("hypot").value(), reinterpret_cast<void*>(hypotenuse));
}

TEST(SharedLibraryTest, WhatIsMissingIsNamedInTheError) {
    auto missing = SharedLibrary::Open("liboru-no-such-library.so.3");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("liboru-no-such-library.so.3"), std::string::npos)
        << missing.error().message;

    auto library = SharedLibrary::Open("libm.so.6");
    ASSERT_TRUE(library);
    void (*slot)() = nullptr;
    auto bound = library->Bind(slot, "oru_no_such_symbol");
    ASSERT_FALSE(bound);
    EXPECT_EQ(slot, nullptr);
    const std::string& message = bound.error().message;
    EXPECT_NE(message.find("oru_no_such_symbol"), std::string::npos) << message;
    EXPECT_NE(message.find("libm.so.6"), std::string::npos) << message;

    // The reason of one failure does not stick to the next call.
    EXPECT_TRUE(library->Symbol("cos")) << library->Symbol("cos").error().message;
}

}  // namespace
