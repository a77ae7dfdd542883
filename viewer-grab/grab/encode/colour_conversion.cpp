/*
 * Picks and caches the conversion that brings a crop's pixels into sRGB. CropToSrgb::from answers
 * from a process-wide cache when it can; otherwise it reads the profile, tries the matrix-shaper
 * conversion first and falls back to Little CMS. Whichever is chosen, convert walks the rows and
 * hands each to the virtual convertRow.
 */
#include "grab/encode/colour_conversion.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/thread_safety.h"
#include "grab/encode/matrix_shaper_conversion.h"
#include "platform/colour/icc_profile.h"
#include "platform/colour/srgb_transform.h"

namespace kelm {

namespace {

class LittleCMSConversion final : public CropToSrgb {
  public:
    static std::shared_ptr<const CropToSrgb> make(const platform::IccProfile& source) {
        // Without its one-pixel cache a transform keeps no state, so threads may share it.
        auto transform = platform::SrgbTransform::from(
            source, TYPE_BGRA_8, platform::SrgbSource::screen, cmsFLAGS_NOCACHE);
        if (!transform) {
            return nullptr;
        }
        return std::shared_ptr<const CropToSrgb>(new LittleCMSConversion(std::move(transform)));
    }

  private:
    explicit LittleCMSConversion(platform::SrgbTransform transform)
        : transform_(std::move(transform)) {}

    void convertRow(const std::uint8_t* from, std::uint8_t* to, std::int64_t width) const override {
        transform_.convert(from, to, width);
    }

    platform::SrgbTransform transform_;
};

// The few profiles a session meets (one per display at most) stay converted.
class ConversionCache {
  public:
    // Profiles are compared byte for byte, so two that differ anywhere are separate entries even
    // if they describe the same colours.
    std::shared_ptr<const CropToSrgb> find(const std::vector<std::uint8_t>& icc) {
        const MutexLock lock(mutex_);
        const auto hit = std::find_if(entries_.begin(), entries_.end(),
                                      [&](const Entry& entry) { return entry.icc == icc; });
        if (hit == entries_.end()) {
            return nullptr;
        }
        // Keeps the entries in order of last use, with the hit in front, so that keep drops the
        // one unused for longest.
        std::rotate(entries_.begin(), hit, hit + 1);
        return entries_.front().conversion;
    }

    // Does not look for an equal entry first: two threads that miss on the same profile at once
    // both insert theirs, and find then returns the one in front.
    void keep(std::vector<std::uint8_t> icc, std::shared_ptr<const CropToSrgb> conversion) {
        const MutexLock lock(mutex_);
        entries_.insert(entries_.begin(), Entry{std::move(icc), std::move(conversion)});
        // Dropping an entry releases just the cache's share; a crop being converted with it holds
        // its own.
        if (entries_.size() > kCapacity) {
            entries_.pop_back();
        }
    }

  private:
    static constexpr std::size_t kCapacity = 4;
    struct Entry {
        std::vector<std::uint8_t> icc;
        std::shared_ptr<const CropToSrgb> conversion;
    };
    Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace

std::shared_ptr<const CropToSrgb> CropToSrgb::from(const platform::ColourSpace& space) {
    static ConversionCache cache;
    if (auto known = cache.find(space.iccProfile())) {
        return known;
    }
    const platform::IccProfile source = platform::IccProfile::read(space.iccProfile());
    if (!source) {
        return nullptr;
    }
    // Null here means that the profile does not suit the table-driven path, not that it is
    // unusable, so the general path gets its turn.
    std::shared_ptr<const CropToSrgb> made = makeMatrixShaperConversion(source);
    if (!made) {
        made = LittleCMSConversion::make(source);
    }
    // Only a conversion that was made is kept: find reports a miss as null, so a stored null would
    // look the same as no entry.
    if (made) {
        cache.keep(space.iccProfile(), made);
    }
    return made;
}

// Skips both the cache and the matrix-shaper path, so each call builds a new transform.
std::shared_ptr<const CropToSrgb> CropToSrgb::throughLittleCMS(const platform::ColourSpace& space) {
    const platform::IccProfile source = platform::IccProfile::read(space.iccProfile());
    return source ? LittleCMSConversion::make(source) : nullptr;
}

void CropToSrgb::convert(const Pixels& from, std::uint8_t* to, std::int64_t toStride) const {
    // The virtual call is made once per row, and each row's start is computed from its own stride,
    // so padding between rows is not touched here.
    for (std::int64_t y = 0; y < from.height; ++y) {
        convertRow(from.pointer(0, y), to + y * toStride, from.width);
    }
}

}  // namespace kelm
