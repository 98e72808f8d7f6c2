// A symbol drawn in a tint: the pixels the image-data hint carries.

#include "Notifications/SymbolImage.h"

#include <gtest/gtest.h>

using namespace platform::notifications;

namespace {

// A dark square in the middle of a transparent 8 by 8 field, as a
// one-colour symbolic icon is drawn.
constexpr std::string_view square =
    "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8' viewBox='0 0 8 8'>"
    "<rect x='2' y='2' width='4' height='4' fill='#2e3436'/></svg>";

TEST(SymbolImage, EveryPixelIsTheTintAndTheDrawingIsItsAlpha)
{
    auto image = tintedSymbol(square, 0xff9f0a, 16);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 16);
    EXPECT_EQ(image->rowstride, 64);
    EXPECT_TRUE(image->hasAlpha);
    EXPECT_EQ(image->bitsPerSample, 8);
    EXPECT_EQ(image->channels, 4);
    ASSERT_EQ(image->data.size(), 16u * 64u);
    auto pixel = [&](int x, int y) { return &image->data[std::size_t(y * image->rowstride + x * 4)]; };
    for (int i = 0; i < 16 * 16; ++i) {
        const auto* p = pixel(i % 16, i / 16);
        ASSERT_EQ((p[0] << 16) | (p[1] << 8) | p[2], 0xff9f0a) << "pixel " << i;
    }
    EXPECT_EQ(pixel(8, 8)[3], 255); // inside the square
    EXPECT_EQ(pixel(0, 0)[3], 0); // outside it
    EXPECT_EQ(pixel(15, 15)[3], 0);
}

TEST(SymbolImage, WhatDoesNotDrawIsNoImage)
{
    for (std::string_view text : {std::string_view(""), std::string_view("not svg at all"),
             std::string_view("<svg xmlns='http://www.w3.org/2000/svg'")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(tintedSymbol(text, 0xffffff));
    }
}

TEST(SymbolImage, SystemColours)
{
    EXPECT_EQ(systemColour("orange"), 0xff9f0aU);
    EXPECT_EQ(systemColour("black"), 0x000000U);
    EXPECT_EQ(systemColour("primary"), std::nullopt); // the text colour: the daemon's own
    EXPECT_EQ(systemColour("clear"), std::nullopt);
    EXPECT_EQ(systemColour("Orange"), std::nullopt);
    EXPECT_EQ(colourText(0x0a84ff), "#0a84ff");
}

} // namespace
