/*
 * Feeds hand-made settings to the code that works out the desktop's scale as a fraction of 96 dpi.
 * One source is a binary XSETTINGS block, which Block assembles byte by byte in either byte order;
 * the other is the text of the X resources with its Xft.dpi line. XSETTINGS gives the DPI in
 * 1024ths, and a usable DPI outranks the whole scaling factor, which otherwise decides. Input with
 * no usable scale gives nullopt and not a scale of 1, so a caller can tell "not stated" from
 * "unscaled".
 */
#include "platform/x11/windows/desktop_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelm::platform::x11 {
namespace {

// An XSETTINGS block as a settings manager writes it.
class Block {
  public:
    explicit Block(bool bigEndian = false) : big_(bigEndian) {
        // The first byte tells the reader the order of all later numbers, 1 for most significant
        // byte first; three unused bytes follow. With the serial and the count the header comes to
        // 12 bytes.
        bytes_ = {static_cast<std::uint8_t>(big_ ? 1 : 0), 0, 0, 0};
        card(4, 7);  // serial
        card(4, 0);  // count, set as settings are added
    }
    Block& integer(const std::string& name, std::int32_t value) {
        header(0, name);
        card(4, static_cast<std::uint32_t>(value));
        return *this;
    }
    // The length written is that of the text alone; a reader has to work out the padding after it
    // to find the next setting.
    Block& string(const std::string& name, const std::string& value) {
        header(1, name);
        card(4, static_cast<std::uint32_t>(value.size()));
        padded(value);
        return *this;
    }
    // A colour has eight bytes of value where an integer has four, so a reader that skips it by
    // the wrong amount loses its place in the settings that follow.
    Block& colour(const std::string& name) {
        header(2, name);
        card(4, 0x11223344);
        card(4, 0x5566ffff);
        return *this;
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

  private:
    // Writes the low `size` bytes of the value in the block's order. For size 2 and value 7 the
    // shifts are 8 then 0 in a big-endian block, giving 0 7, and 0 then 8 in a little-endian one,
    // giving 7 0.
    void card(std::size_t size, std::uint32_t value) {
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t shift = 8 * (big_ ? size - 1 - i : i);
            bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    void padded(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        // Fills up to a multiple of four: "Xft/DPI" has 7 characters and gets (4 - 3) % 4 = 1
        // zero. The outer remainder keeps a text of 4 characters from getting four needless zeros.
        bytes_.resize(bytes_.size() + (4 - text.size() % 4) % 4, 0);
    }
    // Writes what the three kinds of setting have in common; the caller must add the value right
    // after it. The block's count is rewritten here each time, so bytes() is a complete block
    // after any number of settings.
    void header(std::uint8_t type, const std::string& name) {
        bytes_.push_back(type);
        bytes_.push_back(0);
        card(2, static_cast<std::uint32_t>(name.size()));
        padded(name);
        card(4, 1);  // last-change serial
        ++count_;
        // The count sits behind the four byte-order bytes and the four of the serial. It is
        // overwritten in place, which card() can't do because it appends.
        const std::size_t at = 8;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t shift = 8 * (big_ ? 3 - i : i);
            bytes_[at + i] = static_cast<std::uint8_t>(count_ >> shift);
        }
    }

    bool big_;
    std::uint32_t count_ = 0;
    std::vector<std::uint8_t> bytes_;
};

constexpr DesktopScale kTwo{2, 1};
constexpr DesktopScale kHalfAgain{3, 2};

TEST(XSettingsScale, DpiOutranksTheScalingFactorAndOtherSettingsAreSkipped) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big);
        // KDE at 1.5: GTK's whole factor 1, the text at 144 dpi.
        const auto kde = Block(big)
                             .string("Net/ThemeName", "Breeze")
                             .colour("Gtk/Colour")
                             .integer("Gdk/WindowScalingFactor", 1)
                             .integer("Xft/DPI", 144 * 1024)
                             .bytes();
        EXPECT_EQ(scaleOfXSettings(kde), kHalfAgain);
        EXPECT_EQ(scaleOfXSettings(Block(big).integer("Gdk/WindowScalingFactor", 2).bytes()), kTwo);
        EXPECT_EQ(scaleOfXSettings(Block(big).integer("Xft/DPI", 192 * 1024).bytes()), kTwo);
    }
}

// GNOME and KDE publish the text's size apart: what Xft/DPI holds beyond it is the scale.
TEST(XSettingsScale, TheUnscaledDpiIsTheTextsShareOfXftDpi) {
    // The scale is dpi / unscaledDpi where both are given: 240 / 120 = 2 and 144 / 96 = 3/2. The
    // second case shows why: 120 / 120 is 1, where 120 against the usual 96 would wrongly scale
    // the desktop by 5/4 for large text.
    const struct {
        const char* desktop;
        int factor, dpi, unscaledDpi;
        DesktopScale scale;
    } cases[] = {
        {"GNOME at 2, large text", 2, 240, 120, kTwo},
        {"GNOME at 1, large text", 1, 120, 120, DesktopScale{1, 1}},
        {"GNOME at 2", 2, 192, 96, kTwo},
        {"KDE at 1.5", 1, 144, 96, kHalfAgain},
    };
    for (const auto& c : cases) {
        const auto block = Block()
                               .integer("Gdk/WindowScalingFactor", c.factor)
                               .integer("Gdk/UnscaledDPI", c.unscaledDpi * 1024)
                               .integer("Xft/DPI", c.dpi * 1024)
                               .bytes();
        EXPECT_EQ(scaleOfXSettings(block), c.scale) << c.desktop;
    }
    // An unscaled DPI beyond the DPI states no scale: the factor speaks.
    EXPECT_EQ(scaleOfXSettings(Block()
                                   .integer("Gdk/WindowScalingFactor", 2)
                                   .integer("Gdk/UnscaledDPI", 200 * 1024)
                                   .integer("Xft/DPI", 192 * 1024)
                                   .bytes()),
              kTwo);
}

TEST(XSettingsScale, BlocksThatStateNoUsableScaleGiveNothing) {
    const auto whole = Block().string("Net/ThemeName", "Adwaita").integer("Xft/DPI", 192 * 1024);
    std::vector<std::uint8_t> cut = whole.bytes();
    // Takes two bytes off the last value, so the DPI's four bytes run past the end of the block.
    cut.resize(cut.size() - 2);
    std::vector<std::uint8_t> badOrder = whole.bytes();
    // Neither 0 nor 1, so the order of the numbers behind it is unknown.
    badOrder[0] = 7;
    std::vector<std::uint8_t> unknownType = Block().integer("Xft/DPI", 192 * 1024).bytes();
    // Offset 12 is the type byte of the first setting, right behind the header. The size of a
    // value of unknown type can't be told, so nothing after it can be found either.
    unknownType[12] = 9;
    const std::vector<std::vector<std::uint8_t>> blocks = {
        {},
        cut,
        badOrder,
        unknownType,
        Block().string("Net/ThemeName", "Adwaita").bytes(),
        Block().integer("Xft/DPI", -1).bytes(),
        Block().integer("Xft/DPI", 72 * 1024).bytes(),
        Block().integer("Gdk/WindowScalingFactor", 0).bytes(),
        Block().integer("Gdk/WindowScalingFactor", 1 << 30).bytes(),
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(scaleOfXSettings(blocks[i]), std::nullopt) << "block " << i;
    }
    // A DPI out of range leaves the factor to speak.
    EXPECT_EQ(scaleOfXSettings(
                  Block().integer("Xft/DPI", 10).integer("Gdk/WindowScalingFactor", 2).bytes()),
              kTwo);
}

TEST(ResourcesScale, XftDpiIsReadAsTheDatabaseWouldHaveIt) {
    // The DPI is divided by 96, so 120 gives 5/4. Values below 96 give nothing, and the name has
    // to match in full: neither "Xft.dpix" nor the wildcard "*dpi" counts.
    const struct {
        const char* resources;
        std::optional<DesktopScale> scale;
    } cases[] = {
        {"Xft.dpi:\t192\n", kTwo},
        {"Xft.antialias:\t1\nXft.dpi: 144\nXft.hinting:\t1\n", kHalfAgain},
        {"Xft.dpi:\t120", DesktopScale{5, 4}},
        {"Xft.dpi: 144.0\r\n", kHalfAgain},
        {"Xft.dpi: 96\nXft.dpi: 192\n", kTwo},  // the last one counts
        {"Xft.dpi: 96\n", DesktopScale{1, 1}},
        {"Xft.dpi: 72\n", std::nullopt},
        {"Xft.dpi: lots\n", std::nullopt},
        {"Xft.dpi:\n", std::nullopt},
        {"Xft.dpix: 192\n*dpi: 192\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaleOfResources(c.resources), c.scale) << c.resources;
    }
}

TEST(DpiScale, IsInLowestTermsSoThatItsQuotientIsExact) {
    EXPECT_EQ(scaleOfDpi(192), kTwo);
    // The second argument is the number of units per dpi: 147456 / 1024 = 144, and 144 / 96 = 3/2.
    EXPECT_EQ(scaleOfDpi(147456, 1024), kHalfAgain);
    // 168 / 96 comes down to 7/4, which a double holds exactly, so plain equality will do.
    EXPECT_EQ(scaleOfDpi(168)->value(), 1.75);
    EXPECT_EQ(scaleOfDpi(95), std::nullopt);
    EXPECT_EQ(scaleOfDpi(96 * 17), std::nullopt);
}

}  // namespace
}  // namespace kelm::platform::x11
