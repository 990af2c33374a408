#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/resources.h"
#include "storage/db_fixture.h"

// The album's packaged pictures: the puzzle masks must cut the cover into
// pieces that neither gap nor overlap, and every cover the database names
// must be there at the size the masks are laid over.
namespace {

class AlbumArtTest : public ::testing::Test {
  protected:
    void SetUp() override { engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir()); }
    void TearDown() override { engine::Resources::ResetForTests(); }

    static engine::Picture Load(const std::string& path) {
        auto picture = engine::Resources::Instance().LoadPicture(path);
        EXPECT_TRUE(picture) << path << ": " << (picture ? "" : picture.error().message);
        return picture ? picture.release_value() : engine::Picture{};
    }

    static uint8_t AlphaAt(const engine::Picture& picture, int x, int y) {
        return picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4 + 3];
    }
};

TEST_F(AlbumArtTest, FourPiecesTileTheWholeCardInReadingOrder) {
    const auto card = Load("Drawable/Memory/tangram_1_mask1");
    ASSERT_GT(card.width, 0);
    std::array<engine::Picture, 4> pieces;
    for (int i = 0; i < 4; ++i) {
        pieces[i] = Load("Drawable/Memory/tangram_4_mask" + std::to_string(i + 1));
        ASSERT_EQ(pieces[i].width, card.width) << "piece " << i + 1;
        ASSERT_EQ(pieces[i].height, card.height) << "piece " << i + 1;
    }
    const int w = card.width;
    const int h = card.height;

    // The card is the whole rectangle but for its rounded corners.
    EXPECT_EQ(AlphaAt(card, 0, 0), 0);
    EXPECT_EQ(AlphaAt(card, w - 1, h - 1), 0);
    EXPECT_EQ(AlphaAt(card, w / 2, 0), 255);
    EXPECT_EQ(AlphaAt(card, 0, h / 2), 255);

    // Every pixel's pieces add up to the card there: a gap shows as a
    // missing slit of cover, an overlap as a seam drawn twice.
    int mismatches = 0;
    std::array<double, 4> area{};
    double cardArea = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int i = 0; i < 4; ++i) {
                sum += AlphaAt(pieces[i], x, y);
                area[i] += AlphaAt(pieces[i], x, y);
            }
            cardArea += AlphaAt(card, x, y);
            if (std::abs(sum - AlphaAt(card, x, y)) > 1 && mismatches++ < 5) {
                ADD_FAILURE() << "at (" << x << ", " << y << "): pieces " << sum << ", card "
                              << int(AlphaAt(card, x, y));
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(area[i] / cardArea, 0.25, 0.03) << "piece " << i + 1;
    }

    // Piece n is chip position n - 1: top left, top right, bottom left,
    // bottom right. Each owns the middle of its own quarter and nothing of
    // the others' middles.
    const std::array<std::array<int, 2>, 4> middles{
        {{w / 8, h / 8}, {w - w / 8, h / 8}, {w / 8, h - h / 8}, {w - w / 8, h - h / 8}}};
    for (int i = 0; i < 4; ++i) {
        for (int m = 0; m < 4; ++m) {
            EXPECT_EQ(AlphaAt(pieces[i], middles[m][0], middles[m][1]), i == m ? 255 : 0)
                << "piece " << i + 1 << " at the middle of quarter " << m + 1;
        }
    }
}

TEST_F(AlbumArtTest, EveryCoverTheDatabaseNamesIsAnOpaquePictureAtTheMaskSize) {
    const auto card = Load("Drawable/Memory/tangram_1_mask1");
    const auto covers = DbTest::RawColumn(std::filesystem::path(ORU_ASSETS_DIR) / "MyDatabase.db",
                                          "SELECT _coverPath FROM Memory ORDER BY _id");
    ASSERT_EQ(covers.size(), 7u);
    for (const auto& path : covers) {
        const auto cover = Load(path);
        EXPECT_EQ(cover.width, card.width) << path;
        EXPECT_EQ(cover.height, card.height) << path;
        // A see-through spot would let the album's ground show inside a
        // collected piece.
        size_t clear = 0;
        for (size_t i = 3; i < cover.rgba.size(); i += 4) {
            clear += cover.rgba[i] != 255;
        }
        EXPECT_EQ(clear, 0u) << path;
    }
}

}  // namespace
