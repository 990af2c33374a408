/*
 * Checks trimming, hex and Base64 against tables of inputs and expected results, with round trips
 * over generated bytes. Decoders return a result object, so the tests take its value where
 * decoding must succeed and test it for failure elsewhere. Base64 decoding is strict unless the
 * lenient mode is passed, and the rejection table runs both on each entry.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/encoding.h"
#include "engine/text.h"

namespace {

using engine::Base64Strictness;
using engine::Bytes;

Bytes B(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

TEST(TrimTest, DropsAsciiWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n\v\f", ""},
        {"abc", "abc"},
        {"  abc  ", "abc"},
        {"\tabc\t", "abc"},
        {"abc\r\n", "abc"},
        {"\r\nabc", "abc"},
        {" a b\tc ", "a b\tc"},
        {"a", "a"},
        {"\xC2\xA0x", "\xC2\xA0x"},  // a UTF-8 no-break space is not ASCII space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::Trim(c.in), c.out) << '"' << c.in << '"';
    }
    // Trim's result points into its argument, so the text is a named string that outlives the
    // view.
    const std::string text = "  kept  ";
    const std::string_view trimmed = engine::Trim(text);
    EXPECT_EQ(trimmed.data(), text.data() + 2) << "a view into the text, not a copy";
}

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase) {
    Bytes every;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i) {
        every.push_back(static_cast<uint8_t>(i));
    }
    const std::string hex = engine::HexEncode(every);
    ASSERT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    // Two digits per byte put byte 252 at offset 504, so the tail is bytes 252 to 255.
    EXPECT_EQ(hex.substr(504), "fcfdfeff");
    EXPECT_EQ(engine::HexDecode(hex).value(), every);
    EXPECT_EQ(engine::HexDecode("0AfF").value(), (Bytes{0x0a, 0xff}));
    // Where char is signed, 0xab is negative in the text, yet it must still come out as the two
    // digits ab.
    EXPECT_EQ(engine::HexEncode(std::string_view("\x01\xab", 2)), "01ab");
    EXPECT_TRUE(engine::HexDecode("").value().empty());
}

TEST(HexTest, RejectsOddLengthsAndForeignCharacters) {
    // The entries of even length fail for their characters alone: 0x0a and -1 are numbers to a
    // parser, but not pairs of hex digits.
    for (std::string_view bad : {"0", "abc", "0g", "g0", " 0a", "0a ", "0x0a", "-1"}) {
        EXPECT_FALSE(engine::HexDecode(bad)) << bad;
    }
}

TEST(Base64Test, MatchesTheStandardVectorsBothWays) {
    struct Case {
        std::string_view clear;
        std::string_view code;
    };
    // RFC 4648, section 10.
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        EXPECT_EQ(engine::Base64Encode(c.clear), c.code);
        for (auto mode : {Base64Strictness::Canonical, Base64Strictness::Lenient}) {
            EXPECT_EQ(engine::Base64Decode(c.code, mode).value(), B(c.clear)) << c.code;
        }
    }
    // Every byte value and each padding case round-trip.
    Bytes bytes;
    // The check comes before the push, so lengths 0 to 299 are tried, with each remainder modulo
    // 3. As 37 is odd, the first 256 pushes give 256 different bytes.
    for (int n = 0; n < 300; ++n) {
        EXPECT_EQ(engine::Base64Decode(engine::Base64Encode(bytes)).value(), bytes) << n;
        bytes.push_back(static_cast<uint8_t>(n * 37 + 11));
    }
    // The bits split into 62, 63 and 60, so both symbols that the URL-safe alphabet replaces
    // appear.
    EXPECT_EQ(engine::Base64Encode(Bytes{0xfb, 0xff}), "+/8=");
}

TEST(Base64Test, RejectsBadLengthCharactersAndPadding) {
    struct Case {
        std::string_view code;
        bool lenientTakes;  // the lenient mode skips spaces and stray bits only
    };
    // In Zm9= the digit 9 stands for 61, binary 111101, whose low two bits belong to no byte. The
    // canonical form uses 8, which is 60, with those bits zero.
    const Case cases[] = {
        {"Zm8", false},        // not whole groups of four
        {"Zm9vY", false},      //
        {"Zm8*", false},       // outside the alphabet
        {"Zm-8", false},       // the URL-safe alphabet is another one
        {"Zm=8", false},       // "=" before the end
        {"Z===", false},       // three of them
        {"====", false},       //
        {"Zm8=Zm8=", false},   // padding in the middle
        {"Zm9=", true},        // bits set under the padding
        {"Zh==", true},        //
        {"Zm9v\nYmFy", true},  // white space
        {" Zm8=", true},       //
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(engine::Base64Decode(c.code)) << c.code;
        EXPECT_EQ(engine::Base64Decode(c.code, Base64Strictness::Lenient).ok(), c.lenientTakes)
            << c.code;
    }
    EXPECT_EQ(engine::Base64Decode("Zm9v\nYmFy", Base64Strictness::Lenient).value(), B("foobar"));
    EXPECT_EQ(engine::Base64Decode("Zm9=", Base64Strictness::Lenient).value(), B("fo"));
}
