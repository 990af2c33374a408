/*
 * Checks the encipher helpers and the business time helpers against known results. Lines of a
 * bar-separated data file are picked by kind, and each loop computes a value from a line's clear
 * text and key and compares it with the line's last field. Further tests pin down fixed answers
 * for empty input, broken padding and malformed hex or Base64. The time tests replace the
 * process-wide WallClock and reset it as their last step, since a later test in the same program
 * would otherwise read the faked time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "business/utils/data_encipher_utils.h"
#include "business/utils/time_utils.h"
#include "engine/wall_clock.h"

namespace oru {
namespace {

// One line of data/vectors.txt, made by data/make_vectors.sh with openssl.
struct Vector {
    std::string kind, key, clear, expected;
};

// Reads the file anew on each call. A file that can't be opened gives an empty list, and a loop
// over that would check nothing, so tests also demand a minimum count.
std::vector<Vector> LoadVectors(const std::string& kind) {
    std::ifstream in(std::string(ORU_TEST_DATA_DIR) + "/vectors.txt");
    std::vector<Vector> found;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // The first three bars split the line and the rest becomes the fourth field. When a bar is
        // lacking, npos + 1 wraps to 0 and the search starts over, so a short or blank line yields
        // repeated fields instead of an exception.
        for (int i = 0; i < 3; ++i) {
            const size_t bar = line.find('|', start);
            fields.push_back(line.substr(start, bar - start));
            start = bar + 1;
        }
        fields.push_back(line.substr(start));
        if (fields[0] == kind) {
            found.push_back({fields[0], fields[1], fields[2], fields[3]});
        }
    }
    return found;
}

// Hex that can't be read makes value() throw, so a malformed vector fails the test instead of
// being compared as empty bytes.
Bytes FromHex(const std::string& hex) {
    return DataEncipherUtils::stringToHexByte(hex).value();
}

TEST(DataEncipherUtils, DigestsAndMacsMatchOpenssl) {
    for (const auto& v : LoadVectors("md5")) {
        EXPECT_EQ(DataEncipherUtils::Md5(v.clear), v.expected) << v.clear;
    }
    for (const auto& v : LoadVectors("hmac_sha1")) {
        // The HMAC helpers take the text first and the key second, the reverse of the field order
        // in a vector line.
        EXPECT_EQ(DataEncipherUtils::SHA1_HMAC(v.clear, v.key), v.expected) << v.clear;
    }
    for (const auto& v : LoadVectors("hmac_sha256")) {
        EXPECT_EQ(DataEncipherUtils::SHA256_HMAC(v.clear, v.key), v.expected) << v.clear;
    }
    EXPECT_GE(LoadVectors("md5").size() + LoadVectors("hmac_sha1").size(), 4u)
        << "vectors.txt is missing";
}

TEST(DataEncipherUtils, Md5OfNothingIsEmptyAndOtherwiseLowerHex) {
    // An empty text gives an empty string here, not the 32 digits that MD5 defines for zero bytes.
    EXPECT_EQ(DataEncipherUtils::Md5(""), "");
    const std::string digest = DataEncipherUtils::Md5("ANY text");
    // The length must be checked first: the search below also returns npos for an empty string.
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
}

TEST(DataEncipherUtils, HmacWithAnEmptyKeyIsStillAMac) {
    // RFC 2104 allows an empty key; a missing secret must not fail the header.
    EXPECT_EQ(DataEncipherUtils::SHA256_HMAC("", ""),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // The two helpers differ in their output: SHA-256 comes as 64 hex digits, SHA-1 as Base64,
    // where 20 bytes take 28 characters.
    EXPECT_EQ(DataEncipherUtils::SHA1_HMAC("", ""), "+9sdGxiqbAgyS31ktx+3Y3BpDh0=");
}

// In UTF-8 the first text is four bytes long, three for 密 and one for the letter, yet the MAC must
// cover only two.
TEST(DataEncipherUtils, Sha256HmacReadsTextAsAscii) {
    // Each non-ASCII character counts as one "?".
    EXPECT_EQ(DataEncipherUtils::SHA256_HMAC("密a", "钥"),
              DataEncipherUtils::SHA256_HMAC("?a", "?"));
}

TEST(DataEncipherUtils, AesMatchesOpensslAndDecryptsBack) {
    for (const auto& v : LoadVectors("aes_cbc_hex")) {
        auto cipher = DataEncipherUtils::AesEncrypt(v.clear, "CBC", v.key);
        ASSERT_TRUE(cipher) << v.clear;
        EXPECT_EQ(DataEncipherUtils::ByteToHexString(*cipher), v.expected) << v.clear;
        // Encryption was asked for as "CBC" and decryption as "cbc", so the case of a mode name
        // must not matter.
        EXPECT_EQ(DataEncipherUtils::AesDecypt(FromHex(v.expected), "cbc", v.key), v.clear);
        // An unknown mode name means CBC.
        EXPECT_EQ(DataEncipherUtils::AesEncrypt(v.clear, "", v.key), cipher);
        EXPECT_EQ(DataEncipherUtils::AesEncrypt(v.clear, "gcm", v.key), cipher);
    }
    for (const auto& v : LoadVectors("aes_ecb_base64")) {
        auto cipher = DataEncipherUtils::AesEncrypt(v.clear, "Ecb", v.key);
        ASSERT_TRUE(cipher) << v.clear;
        EXPECT_EQ(DataEncipherUtils::EncodeBase64(*cipher), v.expected) << v.clear;
        auto bytes = DataEncipherUtils::DecodeBase64Bytes(v.expected);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(DataEncipherUtils::AesDecypt(*bytes, "ecb", v.key), v.clear);
    }
    EXPECT_GE(LoadVectors("aes_cbc_hex").size(), 3u);
    EXPECT_GE(LoadVectors("aes_ecb_base64").size(), 3u);
}

TEST(DataEncipherUtils, BrokenCiphersAndKeysFailCleanly) {
    const std::string key = "W4l1etSecretKey!";
    // 20 bytes: the second block ends in twelve bytes of 0x0C padding.
    const Bytes good = DataEncipherUtils::AesEncrypt("twenty bytes of text", "cbc", key).value();
    ASSERT_EQ(good.size(), 32u);
    // In CBC a change to the first block's last byte shows in the same byte
    // of the second clear block: the padding byte becomes 0x56.
    Bytes flippedPadding = good;
    // 0x0C ^ 0x5A is 0x56, which is 86. Padding in a 16-byte block can be at most 16, so the last
    // byte can't be taken for a valid length.
    flippedPadding[15] ^= 0x5A;
    // 32 - 3 leaves 29 bytes, which is no multiple of 16.
    const Bytes truncated(good.begin(), good.end() - 3);

    struct Case {
        const char* name;
        Bytes cipher;
        std::string key;
    };
    // The good key has 16 characters. Lengths of 0, 5 and 17 must be refused here, and 15 in the
    // encryption checks below.
    const std::vector<Case> cases = {
        {"wrong padding", flippedPadding, key}, {"not whole blocks", truncated, key},
        {"no bytes at all", {}, key},           {"key too short", good, "short"},
        {"key too long", good, key + "x"},      {"empty key", good, ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(DataEncipherUtils::AesDecypt(c.cipher, "cbc", c.key)) << c.name;
    }
    EXPECT_FALSE(DataEncipherUtils::AesEncrypt("text", "cbc", "fifteen chars!!"));
    EXPECT_FALSE(DataEncipherUtils::AesEncrypt("text", "ecb", ""));
}

TEST(DataEncipherUtils, HexRoundTripAndRejects) {
    const Bytes pair = {0x0A, 0xFF};
    EXPECT_EQ(DataEncipherUtils::ByteToHexString(pair), "0aff");
    EXPECT_EQ(DataEncipherUtils::stringToHexByte("0a ff"), pair);
    EXPECT_EQ(DataEncipherUtils::stringToHexByte("0A FF"), pair);
    // Empty text is valid and gives zero bytes, which differs from the failure result below.
    EXPECT_EQ(DataEncipherUtils::stringToHexByte(""), Bytes{});
    // Spaces between digits are skipped, but a hyphen or a line break is an error, as is an odd
    // number of digits.
    for (const char* bad : {"0af", "0g", "zz", "0a-f", "0a\nff"}) {
        EXPECT_FALSE(DataEncipherUtils::stringToHexByte(bad)) << bad;
    }
}

TEST(DataEncipherUtils, Base64IsStrictAndFallsBackToTheInput) {
    EXPECT_EQ(DataEncipherUtils::EncodeBase64(Bytes{'f', 'o'}), "Zm8=");
    EXPECT_EQ(DataEncipherUtils::DecodeBase64Bytes("Zm9v\nYmFy"),
              (Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
    EXPECT_EQ(DataEncipherUtils::DecodeBase64("utf-8", "5L2g5aW9"), "你好");
    EXPECT_EQ(DataEncipherUtils::DecodeBase64("UTF8", "Zm8="), "fo");
    // Missing padding, padding in the middle and data after the padding are all refused, though
    // the line break above is skipped.
    for (const char* bad : {"Zm8", "Zm=8", "Z===", "Zm8*", "====", "Zm8=Zm8="}) {
        EXPECT_FALSE(DataEncipherUtils::DecodeBase64Bytes(bad)) << bad;
        // The text version hands back its input when decoding fails, so its result alone doesn't
        // tell a caller whether anything was decoded.
        EXPECT_EQ(DataEncipherUtils::DecodeBase64("utf-8", bad), bad);
    }
    // The Base64 is valid here; the charset name alone makes the call return its input.
    EXPECT_EQ(DataEncipherUtils::DecodeBase64("gbk", "Zm8="), "Zm8=");
}

TEST(BusinessTimeUtils, HoursFallIntoTheirSections) {
    using S = business::TimeUtils::TimeSection;
    // The pairs sit on both sides of each change: 5 and 6, 10 and 11, 15 and 16, 18 and 19. The
    // early hours 0, 3 and 5 share a section with 16 and 18.
    const std::vector<std::pair<int, S>> cases = {
        {0, S::AfterNoon},  {3, S::AfterNoon}, {5, S::AfterNoon}, {6, S::Morning},
        {10, S::Morning},   {11, S::Noon},     {15, S::Noon},     {16, S::AfterNoon},
        {18, S::AfterNoon}, {19, S::Night},    {23, S::Night},
    };
    for (const auto& [hour, section] : cases) {
        EXPECT_EQ(business::TimeUtils::SectionOfHour(hour), section) << hour;
        // The section of "now" is the one of the app's clock, not the machine's.
        engine::WallClock::SetLocal(2026, 12, 24, hour, 30);
        EXPECT_EQ(business::TimeUtils::GeCurrentTimeSection(), section) << hour;
    }
    engine::WallClock::ResetForTests();
}

TEST(BusinessTimeUtils, SecondsAndMillisecondsAgree) {
    engine::WallClock::SetSource(
        [] { return engine::WallClock::TimePoint(std::chrono::milliseconds(1'798'000'000'400)); });
    EXPECT_EQ(business::TimeUtils::CurrentTimeMillis(false), 1'798'000'000'400);
    // The flag selects whole seconds, so the 400 milliseconds left over are dropped.
    EXPECT_EQ(business::TimeUtils::CurrentTimeMillis(true), 1'798'000'000);
    engine::WallClock::ResetForTests();
}

}  // namespace
}  // namespace oru
