// The window at the scale of its run (QT_SCALE_FACTOR): placed within the available screen
// area, and its start picture drawn at the screen's pixel ratio, at 1 exactly the bitmap of
// the drawing as it has always been.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QScreen>
#include <ostream>

#include "gui_fixture.h"
#include "start_picture_places.h"

namespace {

// The scale this executable runs at, by its environment.
constexpr qreal RunScale() {
    return TM_RUN_SCALE;
}

#if TM_RUN_SCALE == 1
struct PlaceCase {
    const char* name;
    QRect window;
    QPoint expected;
};

void PrintTo(const PlaceCase& place, std::ostream* out) {
    *out << place.name;
}

class PlaceInsideTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceInsideTest, MovesTheWindowOnlyAsFarAsTheScreenAsks) {
    const QRect available(0, 24, 1280, 1000);  // below a panel of 24 pixels
    EXPECT_EQ(PlaceInside(GetParam().window, available), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Places, PlaceInsideTest,
    ::testing::Values(PlaceCase{"Inside", QRect(487, 294, 492, 390), QPoint(487, 294)},
                      PlaceCase{"PastTheRightEdge", QRect(900, 294, 492, 390), QPoint(788, 294)},
                      PlaceCase{"PastTheBottom", QRect(487, 800, 492, 390), QPoint(487, 634)},
                      PlaceCase{"UnderThePanel", QRect(487, 0, 492, 390), QPoint(487, 24)},
                      PlaceCase{"LargerThanTheScreen", QRect(487, 294, 1400, 1100), QPoint(0, 24)}),
    [](const ::testing::TestParamInfo<PlaceCase>& place) { return std::string(place.param.name); });
#endif

class TM_SCALE_SUITE : public GuiFixture {};

TEST_F(TM_SCALE_SUITE, WindowOpensWithinTheAvailableScreenArea) {
    TForm1& form = MakeWindow();
    ASSERT_DOUBLE_EQ(form.devicePixelRatioF(), RunScale());
    // The offscreen screen is 800 x 800 device pixels: at a scale of 2 the window is wider.
    const QRect available = form.screen()->availableGeometry();
    const QRect placed = form.geometry();
    if (placed.width() <= available.width() && placed.height() <= available.height()) {
        EXPECT_TRUE(available.contains(placed)) << "window at " << placed.x() << "," << placed.y();
    } else {
        EXPECT_TRUE(available.contains(placed.topLeft()))
            << "window at " << placed.x() << "," << placed.y();
        EXPECT_LE(placed.x(), available.left() + 2);
    }
}

TEST_F(TM_SCALE_SUITE, StartPictureIsDrawnAtTheScreensPixelRatio) {
    TForm1& form = MakeWindow();
    const qreal scale = RunScale();
    const QImage shown = form.Image1->pixmap().toImage();
    EXPECT_DOUBLE_EQ(shown.devicePixelRatio(), scale);
    ASSERT_EQ(shown.size(),
              QSize(qRound(StartPicture::kWidth * scale), qRound(StartPicture::kHeight * scale)));
    // Drawn, not magnified: black on white, no grey of a smoothed bitmap.
    int grey = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb pixel = shown.pixel(x, y);
            grey += pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255) ? 1 : 0;
        }
    }
    EXPECT_EQ(grey, 0);
    if (scale == 1.0) {
        const QImage bitmap(QStringLiteral(START_PICTURE_BMP));
        ASSERT_FALSE(bitmap.isNull());
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
                  bitmap.convertToFormat(QImage::Format_RGB32));
    }
}

}  // namespace
