// Reads arbitrary bytes as a track's "lighting" file: the planes come back clamped, the
// sun unit, the flares within their element limit.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_helper.h"
#include "race/lighting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = "/fuzz/lighting";
    fuzz_file(path, data, size);
    // The results land in globals that outlive one input, and the checks below run for an empty
    // file too, so a load must leave valid values whatever it finds.
    lighting_load(path.c_str());
    // The negated form also catches NaN. The limits are 1/1024 and 7/8; the far plane's upper
    // limit is 2 to the 20th.
    if (!(lighting.near_plane >= 0.0009765625f && lighting.near_plane <= 0.875f))
        abort();
    if (!(lighting.far_plane >= lighting.near_plane && lighting.far_plane <= 1048576.0f))
        abort();
    // Summed in double to keep rounding well under the 1e-5 tolerance. A zero vector gives n = 0
    // and aborts.
    double n = std::sqrt((double)lighting.sun[0] * lighting.sun[0] + (double)lighting.sun[1] * lighting.sun[1] +
                         (double)lighting.sun[2] * lighting.sun[2]);
    if (!(std::fabs(n - 1) < 1e-5))
        abort();
    for (int i = 0; i < lighting_flares.count; i++) {
        const LensFlare* flare = (const LensFlare*)dynarray_at(&lighting_flares, i);
        if (flare->element_count < 0 || flare->element_count > LIGHTING_FLARE_ELEMENTS)
            abort();
        if (flare->kind != FLARE_POINT && flare->kind != FLARE_DIRECTIONAL)
            abort();
    }
    if (lighting.dynamic != 0 && lighting.dynamic != 1)
        abort();
    return 0;
}
