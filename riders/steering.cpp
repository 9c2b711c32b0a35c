#include "riders/steering.h"

#include <cmath>

float bike_lean_angle(dBodyID body)
{
    const dReal* p = dBodyGetPosition(body);
    dVector3 up_point, forward_point;
    dBodyGetRelPointPos(body, 0, 1, 0, up_point);
    dBodyGetRelPointPos(body, 0, 0, -1, forward_point);
    float u[3], f[3];
    for (int k = 0; k < 3; k++) {
        u[k] = (float)(up_point[k] - p[k]);
        f[k] = (float)(forward_point[k] - p[k]);
    }
    // h: the horizontal direction to the body's right, square to its heading.
    float hx = -f[2], hz = f[0];
    float length = std::sqrt(hx * hx + hz * hz);
    if (!(length > 0.0f))
        return 0.0f;
    hx /= length;
    hz /= length;
    float c = u[0] * hx + u[2] * hz;
    c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
    return std::acos(c) - 1.5707964f;
}
