/*
 * Follows errors that travel as return values: ParseDigit creates them, and TRY either yields the
 * value or returns the error from the enclosing function. The helpers stack TRY over several
 * result types, and the tests read the error at the outer end to see that it arrives unchanged.
 * Counters passed by reference show how far a function got before it left.
 */
#include "engine/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using engine::Error;
using engine::ErrorOr;

ErrorOr<int> ParseDigit(char c) {
    if (c < '0' || c > '9') {
        return Error{22, std::string("not a digit: ") + c};
    }
    // The digits are contiguous in every C++ character set, so '7' - '0' is 7.
    return c - '0';
}

// Each TRY either yields the digit or leaves at once; `reached` counts the
// statements after the TRYs that ran.
ErrorOr<int> TwoDigits(const char* text, int& reached) {
    const int tens = TRY(ParseDigit(text[0]));
    ++reached;
    // With "4x" the first TRY yields 4 and reached becomes 1, then this one returns the error.
    // With "x2" the second character is never looked at.
    const int ones = TRY(ParseDigit(text[1]));
    ++reached;
    return tens * 10 + ones;
}

ErrorOr<void> CheckDigit(char c) {
    // The digit itself is dropped; only success or failure is passed on.
    TRY(ParseDigit(c));
    return {};
}

// ErrorOr<void> inside TRY, in functions returning both kinds.
ErrorOr<void> CheckAll(const std::string& text, int& checked) {
    for (char c : text) {
        TRY(CheckDigit(c));
        // Counts after the TRY, so a failing character is left out: "12a4" stops at 2.
        ++checked;
    }
    return {};
}

ErrorOr<std::string> Echo(const std::string& text) {
    int checked = 0;
    TRY(CheckAll(text, checked));
    return text;
}

// A value that cannot be copied goes through TRY by moving.
ErrorOr<std::unique_ptr<int>> Boxed(char c) {
    return std::make_unique<int>(TRY(ParseDigit(c)));
}

ErrorOr<int> Unboxed(char c) {
    std::unique_ptr<int> box = TRY(Boxed(c));
    // The int is copied into the result before box is destroyed and frees it.
    return *box;
}

}  // namespace

TEST(ErrorTest, CarriesACodeAndAMessage) {
    const Error plain{"disk full"};
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.message, "disk full");
    const Error coded{5, "busy"};
    EXPECT_EQ(coded.code, 5);
    EXPECT_EQ(coded.message, "busy");
    EXPECT_EQ(coded, (Error{5, "busy"}));
    EXPECT_NE(coded, (Error{6, "busy"}));
    // Equality covers the code as well as the message: an Error made from text alone has code 0,
    // which differs from 5.
    EXPECT_NE(coded, Error{"busy"});
}

TEST(ErrorTest, TryYieldsTheValueOrReturnsTheErrorUnchanged) {
    struct Case {
        const char* text;
        bool ok;
        int value;      // when ok
        int reached;    // statements after the TRYs that ran
        char badDigit;  // when not ok
    };
    const Case cases[] = {
        {"42", true, 42, 2, 0},
        {"x2", false, 0, 0, 'x'},
        {"4x", false, 0, 1, 'x'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int reached = 0;
        ErrorOr<int> result = TwoDigits(c.text, reached);
        EXPECT_EQ(reached, c.reached);
        ASSERT_EQ(result.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(result.value(), c.value);
        } else {
            EXPECT_EQ(result.error(), (Error{22, std::string("not a digit: ") + c.badDigit}));
        }
    }
}

TEST(ErrorTest, TryTakesErrorOrVoid) {
    int checked = 0;
    EXPECT_TRUE(CheckAll("123", checked).ok());
    EXPECT_EQ(checked, 3);

    // CheckAll adds to the counter without clearing it, so the 3 from the first call has to go.
    checked = 0;
    ErrorOr<void> failed = CheckAll("12a4", checked);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(checked, 2) << "the loop stops at the bad digit";
    EXPECT_EQ(failed.error().code, 22);

    EXPECT_EQ(Echo("907").value(), "907");
    ErrorOr<std::string> echoed = Echo("9-7");
    ASSERT_FALSE(echoed);
    EXPECT_EQ(echoed.error().message, "not a digit: -");
}

TEST(ErrorTest, TryMovesValuesThatCannotBeCopied) {
    EXPECT_EQ(Unboxed('7').value(), 7);
    EXPECT_EQ(Unboxed('?').error().message, "not a digit: ?");
}
