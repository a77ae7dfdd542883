#pragma once

#include "media_fixtures.h"

namespace kelm::test {

// The fixtures of this test program, made on first use and removed when it ends.
inline const MediaFixtures& fixtures() {
    static const TempFolder folder;
    static const MediaFixtures made(folder);
    return made;
}

}  // namespace kelm::test
