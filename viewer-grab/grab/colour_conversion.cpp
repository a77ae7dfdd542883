/*
 * Converts four-byte pixels from the colour space of an ICC profile into sRGB through Little CMS
 * transforms. SRGBConversion::from looks in one process-wide cache, builds a transform on a miss
 * and keeps it; callers then run convert on the shared object. The cache's mutex covers lookups
 * and insertions but not the building, so two threads that miss together each build one.
 */
#include "grab/colour_conversion.h"

#include <lcms2.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace kelm {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

void* makeTransform(const std::vector<std::uint8_t>& icc) {
    // Little CMS takes the length as 32 bits, so a longer profile is refused before the cast could
    // cut it short.
    if (icc.empty() || icc.size() > 0xFFFFFFFFu) {
        return nullptr;
    }
    const Profile source(
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    const Profile sRGB(cmsCreate_sRGBProfile());
    if (!source || !sRGB) {
        return nullptr;
    }
    // Without its one-pixel cache a transform keeps no state, so threads may share it.
    return cmsCreateTransform(source.get(), TYPE_BGRA_8, sRGB.get(), TYPE_BGRA_8, INTENT_PERCEPTUAL,
                              cmsFLAGS_NOCACHE);
}

// The few profiles a session meets (one per display at most) stay converted.
class ConversionCache {
  public:
    std::shared_ptr<const SRGBConversion> find(const std::vector<std::uint8_t>& icc) {
        const std::lock_guard lock(mutex_);
        const auto hit = std::find_if(entries_.begin(), entries_.end(),
                                      [&](const Entry& entry) { return entry.icc == icc; });
        if (hit == entries_.end()) {
            return nullptr;
        }
        // Moves the hit to the front: A B C D with a hit on C becomes C A B D, which leaves the
        // least recently used entry last.
        std::rotate(entries_.begin(), hit, hit + 1);
        return entries_.front().conversion;
    }

    void keep(std::vector<std::uint8_t> icc, std::shared_ptr<const SRGBConversion> conversion) {
        const std::lock_guard lock(mutex_);
        entries_.insert(entries_.begin(), Entry{std::move(icc), std::move(conversion)});
        // A fifth profile pushes out the last entry; a caller still holding that conversion keeps
        // it alive through its shared_ptr.
        if (entries_.size() > kCapacity) {
            entries_.pop_back();
        }
    }

  private:
    static constexpr std::size_t kCapacity = 4;
    struct Entry {
        std::vector<std::uint8_t> icc;
        std::shared_ptr<const SRGBConversion> conversion;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace

std::shared_ptr<const SRGBConversion> SRGBConversion::from(const platform::ColourSpace& space) {
    static ConversionCache cache;
    if (auto known = cache.find(space.iccProfile())) {
        return known;
    }
    void* transform = makeTransform(space.iccProfile());
    // A failure is not cached, so an unusable profile is tried again on the next call.
    if (!transform) {
        return nullptr;
    }
    std::shared_ptr<const SRGBConversion> made(new SRGBConversion(transform));
    cache.keep(space.iccProfile(), made);
    return made;
}

void SRGBConversion::convert(const Pixels& from, std::uint8_t* to, std::int64_t toStride) const {
    // Goes row by row because the two strides may differ and may include padding.
    for (std::int64_t y = 0; y < from.height; ++y) {
        cmsDoTransform(transform_, from.pointer(0, y), to + y * toStride,
                       static_cast<cmsUInt32Number>(from.width));
    }
}

SRGBConversion::~SRGBConversion() {
    cmsDeleteTransform(transform_);
}

}  // namespace kelm
