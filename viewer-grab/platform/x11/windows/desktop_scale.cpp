// The desktop's scale: how many screen pixels it asks X clients to draw per point.
#include "platform/x11/windows/desktop_scale.h"

#include <charconv>
#include <numeric>
#include <string>

#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

// X clients take 96 dots per inch as one pixel per point.
constexpr std::int64_t kUnscaledDpi = 96;
// XSETTINGS states Xft/DPI in 1024ths.
constexpr std::int64_t kXSettingsDpiUnit = 1024;
// A settings block is a few kilobytes and a resource database some more; anything longer is
// read no further.
constexpr std::uint32_t kLongestSettingsWords = 64 * 1024;
// Property lengths are requested in 32-bit words, so this is 1 MiB of resources, and the limit
// above is 256 KiB of settings.
constexpr std::uint32_t kLongestResourcesWords = 256 * 1024;

// Walks an XSETTINGS block: 32-bit aligned fields in the byte order its first byte names.
class SettingsBlock {
  public:
    explicit SettingsBlock(std::span<const std::uint8_t> block) : block_(block) {}

    void setBigEndian(bool big) { bigEndian_ = big; }

    // Reads an unsigned number of up to four bytes and moves past it, or gives nothing and stays
    // put when the block is too short. The position never passes the end, so the subtraction in
    // the check cannot wrap.
    std::optional<std::uint32_t> card(std::size_t bytes) {
        if (block_.size() - at_ < bytes) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            // Builds the number from its most significant byte down. The little-endian bytes 00 00
            // 03 00 are taken from the last to the first and give 0x30000, which is 196608.
            value = (value << 8) | block_[at_ + (bigEndian_ ? i : bytes - 1 - i)];
        }
        at_ += bytes;
        return value;
    }
    // `length` bytes followed by padding to a multiple of four.
    std::optional<std::string_view> padded(std::size_t length) {
        // Rounds up to a multiple of four: 7 bytes take up 8, 8 take up 8, and 0 take up none.
        const std::size_t withPadding = (length + 3) / 4 * 4;
        if (block_.size() - at_ < withPadding) {
            return std::nullopt;
        }
        // The view points into the block itself and leaves out the padding, so it is good only as
        // long as the block's bytes are.
        const std::string_view text(reinterpret_cast<const char*>(block_.data() + at_), length);
        at_ += withPadding;
        return text;
    }

  private:
    std::span<const std::uint8_t> block_;
    std::size_t at_ = 0;
    bool bigEndian_ = false;
};

enum SettingType : std::uint32_t { kInteger = 0, kString = 1, kColour = 2 };

// A number written in decimals ("192", "144.5") as a fraction.
std::optional<std::pair<std::int64_t, std::int64_t>> decimalFraction(std::string_view text) {
    // The value is numerator over denominator throughout, and each digit after the point
    // multiplies both by ten: "144.5" ends as 1445 over 10.
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    bool digits = false;
    bool point = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            // Enough for any DPI; further decimals change nothing that matters.
            if (denominator >= 1000 || numerator > 1'000'000) {
                continue;
            }
            numerator = numerator * 10 + (c - '0');
            denominator *= point ? 10 : 1;
            digits = true;
        } else {
            // A sign, a second point, an inner space or a unit makes the whole text no number.
            return std::nullopt;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    return std::pair{numerator, denominator};
}

// Strips blanks at both ends and a carriage return at the end only, so that lines ending in CR LF
// read like the others.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Copies the value by its stated length, since property text has no terminator to rely on.
std::string propertyText(const xcb_get_property_reply_t& answer) {
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(&answer));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(&answer)));
}

xcb_get_property_cookie_t settingsOf(xcb_connection_t* c, xcb_atom_t settings,
                                     xcb_window_t window) {
    // The property's type is the same atom as its name; one stored with another type comes back
    // without its value, and the parser then finds an empty block.
    return xcb_get_property(c, 0, window, settings, settings, 0, kLongestSettingsWords);
}

xcb_get_property_cookie_t resourcesOfRoot(const Connection& connection) {
    return xcb_get_property(connection.get(), 0, connection.root(), XCB_ATOM_RESOURCE_MANAGER,
                            XCB_ATOM_STRING, 0, kLongestResourcesWords);
}

}  // namespace

std::optional<DesktopScale> scaleOfDpi(std::int64_t dotsPerInch, std::int64_t denominator) {
    constexpr std::int64_t kLargestScale = 16;
    // Compares by multiplying rather than dividing, so fractions of a dot are not lost. Passing
    // this check also means both numbers are positive, which keeps the divisor below from being 0.
    if (denominator <= 0 || dotsPerInch < kUnscaledDpi * denominator ||
        dotsPerInch > kUnscaledDpi * kLargestScale * denominator) {
        return std::nullopt;
    }
    const std::int64_t points = kUnscaledDpi * denominator;
    // 144 dpi shares 48 with 96 and gives 3 over 2; 144.5 dpi arrives as 1445 over 10, shares 5
    // with 960 and gives 289 over 192.
    const std::int64_t common = std::gcd(dotsPerInch, points);
    return DesktopScale{dotsPerInch / common, points / common};
}

std::optional<DesktopScale> scaleOfXSettings(std::span<const std::uint8_t> block) {
    SettingsBlock settings(block);
    const auto order = settings.card(1);
    // The first byte is the byte order, 0 or 1, and the three after it are skipped. Neither read
    // depends on the order, so both can come before it is set.
    if (!order || *order > 1 || !settings.card(3)) {
        return std::nullopt;
    }
    settings.setBigEndian(*order == 1);
    // The serial is read only to get past it to the number of settings.
    const auto serial = settings.card(4);
    const auto count = serial ? settings.card(4) : std::nullopt;
    if (!count) {
        return std::nullopt;
    }
    std::optional<std::int64_t> dpi;
    std::optional<std::int64_t> unscaledDpi;
    std::optional<std::int64_t> factor;
    // The count comes from the block and is not trusted to match it: a pass either uses up at
    // least eight bytes or returns, so a count that is too large ends at the end of the block.
    for (std::uint32_t i = 0; i < *count; ++i) {
        // Each field is read only if the one before it was there, so the last one, changed, stands
        // for the whole header.
        const auto type = settings.card(1);
        const auto unused = type ? settings.card(1) : std::nullopt;
        const auto nameLength = unused ? settings.card(2) : std::nullopt;
        const auto name = nameLength ? settings.padded(*nameLength) : std::nullopt;
        const auto changed = name ? settings.card(4) : std::nullopt;
        if (!changed) {
            return std::nullopt;
        }
        if (*type == kInteger) {
            const auto value = settings.card(4);
            if (!value) {
                return std::nullopt;
            }
            // Integer settings are signed. A negative one stays negative here and is turned down
            // later as a scale.
            const auto number = static_cast<std::int32_t>(*value);
            if (*name == "Xft/DPI") {
                dpi = number;
            } else if (*name == "Gdk/UnscaledDPI") {
                unscaledDpi = number;
            } else if (*name == "Gdk/WindowScalingFactor") {
                factor = number;
            }
        } else if (*type == kString) {
            // The text itself is of no use here, but its length is needed to find where the next
            // setting starts.
            const auto length = settings.card(4);
            if (!length || !settings.padded(*length)) {
                return std::nullopt;
            }
        } else if (*type == kColour) {
            // A colour is four 16-bit channels, skipped here as two 32-bit words.
            if (!settings.card(4) || !settings.card(4)) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;  // no way to know how long it is
        }
    }
    // GNOME and KDE state the text's own size apart, as the DPI it would have unscaled: the
    // rest of Xft/DPI is the scale (GNOME at 2 with large text: 240 dpi, 120 of them text).
    std::optional<DesktopScale> scale;
    if (dpi && unscaledDpi && *unscaledDpi > 0) {
        // Both values are in 1024ths, so the unit cancels out: 245760 over 122880 (240 dpi over
        // 120) gives 2 over 1.
        scale = scaleOfDpi(*dpi * kUnscaledDpi, *unscaledDpi);
    } else if (dpi) {
        // The unit goes in as the denominator: 196608 over 1024 is 192 dpi, a scale of 2 over 1.
        scale = scaleOfDpi(*dpi, kXSettingsDpiUnit);
    }
    // The factor also steps in when Xft/DPI is set but gives no usable scale, as at 72 dpi. A
    // factor of 2 counts as 192 dpi, and a factor of 0 gives nothing.
    if (!scale && factor) {
        scale = scaleOfDpi(*factor * kUnscaledDpi);
    }
    return scale;
}

std::optional<DesktopScale> scaleOfResources(std::string_view resources) {
    std::optional<DesktopScale> found;
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        // The rest is cut off before the line is looked at, so every way through the loop moves
        // on; a last line without a newline leaves nothing behind it.
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        const auto colon = line.find(':');
        // Only the exact name counts, in this spelling and without wildcards.
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Xft.dpi") {
            continue;
        }
        // The last entry wins, as it does when a database is loaded.
        const auto dpi = decimalFraction(trimmed(line.substr(colon + 1)));
        // A last entry that is no number, or out of range, also clears what an earlier entry gave.
        found = dpi ? scaleOfDpi(dpi->first, dpi->second) : std::nullopt;
    }
    return found;
}

std::optional<DesktopScaleReader::Names> DesktopScaleReader::names(
    const Connection& connection, const std::shared_ptr<const void>& owner) {
    {
        MutexLock guard(lock_);
        // A session that has ended locks to null, so what was learnt in it never matches a live
        // owner. The owner passed in must not be null, or it would match that same null.
        if (named_.lock() == owner) {
            return names_;
        }
    }
    xcb_connection_t* c = connection.get();
    int screenNumber = 0;
    // The selection's name ends in the screen's index in the server's list, found here by its root
    // window: the first screen gives _XSETTINGS_S0.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        if (it.data->root == connection.root()) {
            break;
        }
        ++screenNumber;
    }
    const std::string selection = "_XSETTINGS_S" + std::to_string(screenNumber);
    const std::string settings = "_XSETTINGS_SETTINGS";
    // Both names are sent before either answer is awaited, which makes one round trip of two. The
    // atoms are created if they do not exist yet, so they can be kept even when a settings manager
    // starts later.
    const auto selectionCookie =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(selection.size()), selection.data());
    const auto settingsCookie =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(settings.size()), settings.data());
    const auto selectionAtom = reply(c, xcb_intern_atom_reply, selectionCookie);
    const auto settingsAtom = reply(c, xcb_intern_atom_reply, settingsCookie);
    if (!selectionAtom || !settingsAtom) {
        return std::nullopt;
    }
    // The lock was not held while waiting for the server, so other threads were not held up by the
    // round trip.
    MutexLock guard(lock_);
    named_ = owner;
    names_ = {selectionAtom->atom, settingsAtom->atom};
    // The window known so far belonged to the earlier connection, and its number may mean another
    // window on this one.
    manager_ = XCB_NONE;
    return names_;
}

DesktopScaleReader::Question DesktopScaleReader::ask(const Connection& connection,
                                                     const std::shared_ptr<const void>& owner) {
    Question question;
    question.atoms = names(connection, owner);
    if (!question.atoms) {
        return question;
    }
    {
        MutexLock guard(lock_);
        // The manager is copied into the question, so that answer compares against the window that
        // was really asked, whatever another thread stores in between.
        question.manager = manager_;
    }
    xcb_connection_t* c = connection.get();
    // Asked at once: the selection's owner, and the settings of the manager that owned it last
    // time or, when none did, the resources.
    question.owner = xcb_get_selection_owner(c, question.atoms->selection);
    question.property = question.manager != XCB_NONE
                            ? settingsOf(c, question.atoms->settings, question.manager)
                            : resourcesOfRoot(connection);
    return question;
}

DesktopScale DesktopScaleReader::answer(const Connection& connection,
                                        const std::shared_ptr<const void>& owner,
                                        const Question& question) {
    constexpr DesktopScale kOneToOne{1, 1};
    // Without atoms ask sent nothing, so there are no replies to collect.
    if (!question.atoms) {
        return kOneToOne;
    }
    const xcb_window_t manager = question.manager;
    xcb_connection_t* c = connection.get();
    const auto currentOwner = reply(c, xcb_get_selection_owner_reply, question.owner);
    auto answer = reply(c, xcb_get_property_reply, question.property);
    // No owner and no answer are treated alike, as no manager running.
    const xcb_window_t current = currentOwner ? currentOwner->owner : XCB_NONE;

    Reply<xcb_get_property_reply_t> settings;
    Reply<xcb_get_property_reply_t> resources;
    (manager != XCB_NONE ? settings : resources) = std::move(answer);
    // If a manager has started, its settings are read now and the resources are already at hand.
    // If it has ended, the old window's settings are dropped and the resources are asked for
    // further down.
    if (current != manager) {
        // A manager started, ended or was replaced since: one more question, this time only.
        settings = current != XCB_NONE ? reply(c, xcb_get_property_reply,
                                               settingsOf(c, question.atoms->settings, current))
                                       : nullptr;
        MutexLock guard(lock_);
        // The atoms may by now belong to another connection, and this window's number must not be
        // kept alongside them.
        if (named_.lock() == owner) {
            manager_ = current;
        }
    }

    // Both kinds of text are stored as bytes. A property that does not exist has format 0 and is
    // passed over here.
    if (settings && settings->format == 8) {
        const auto* bytes =
            static_cast<const std::uint8_t*>(xcb_get_property_value(settings.get()));
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(settings.get()));
        if (const auto scale = scaleOfXSettings({bytes, length})) {
            return *scale;
        }
    }
    // A manager that states no scale leaves it to the resources.
    if (!resources) {
        // Reached when a manager was asked first and gave no scale, or is gone; this costs a
        // further round trip.
        resources = reply(c, xcb_get_property_reply, resourcesOfRoot(connection));
    }
    if (resources && resources->format == 8) {
        if (const auto scale = scaleOfResources(propertyText(*resources))) {
            return *scale;
        }
    }
    return kOneToOne;
}

}  // namespace kelm::platform::x11
