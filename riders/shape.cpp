#include "riders/shape.h"

#include "engine/mem.h"
#include "engine/stream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// A ".shp" file is whitespace-separated decimals: the sphere count, then per sphere
// x y z radius friction spring damping. Nothing after the last sphere is read.

static const Shape** shape_cache;
static int shape_cache_count;
static int shape_cache_capacity;

// One block: the record, then the spheres, then the name.
static Shape* shape_alloc(const char* name, int count)
{
    size_t name_size = strlen(name) + 1;
    size_t spheres_size = (size_t)count * sizeof(ShapeSphere);
    char* block = (char*)mem_alloc(sizeof(Shape) + spheres_size + name_size);
    Shape* shape = (Shape*)block;
    shape->spheres = (ShapeSphere*)(block + sizeof(Shape));
    char* copy = block + sizeof(Shape) + spheres_size;
    memcpy(copy, name, name_size);
    shape->name = copy;
    shape->count = count;
    shape->source = nullptr;
    shape->radius = 0.0f;
    return shape;
}

Shape* shape_read(Stream* stream, const char* name)
{
    int count;
    if (stream_scanf(stream, "%d", &count) != 1 || count < 0 || count > SHAPE_MAX_SPHERES)
        return nullptr;
    Shape* shape = shape_alloc(name, count);
    float radius = 0.0f;
    for (int i = 0; i < count; i++) {
        ShapeSphere* s = &shape->spheres[i];
        if (stream_scanf(stream, "%f", &s->x) != 1 || stream_scanf(stream, "%f", &s->y) != 1 ||
            stream_scanf(stream, "%f", &s->z) != 1 ||
            stream_scanf(stream, "%f %f %f %f", &s->radius, &s->friction, &s->spring, &s->damping) != 4) {
            free(shape);
            return nullptr;
        }
        float extent = sqrtf(s->x * s->x + s->y * s->y + s->z * s->z) + s->radius;
        // Infinities and NaNs would poison every contact the shape takes part in.
        // So would values outside the physical ranges of shape.h, which take the solver out
        // of its working range; NaN fails every comparison.
        if (!(s->radius >= 0 && s->radius <= SHAPE_MAX_EXTENT) || !(extent <= SHAPE_MAX_EXTENT) ||
            !(s->friction >= 0 && s->friction <= SHAPE_MAX_FRICTION) ||
            !(s->spring >= 0 && s->spring <= SHAPE_MAX_SPRING) || !(s->damping >= 0 && s->damping <= SHAPE_MAX_DAMPING)) {
            free(shape);
            return nullptr;
        }
        if (extent > radius)
            radius = extent;
    }
    shape->radius = radius;
    return shape;
}

// False when the list cannot grow; the shape then stays out of the cache.
static bool shape_cache_add(const Shape* shape)
{
    if (shape_cache_count == shape_cache_capacity) {
        int capacity = shape_cache_capacity ? shape_cache_capacity * 2 : 16;
        void* grown = realloc(shape_cache, (size_t)capacity * sizeof(*shape_cache));
        if (!grown)
            return false;
        shape_cache = (const Shape**)grown;
        shape_cache_capacity = capacity;
    }
    shape_cache[shape_cache_count++] = shape;
    return true;
}

const Shape* shape_load(const char* name)
{
    for (int i = 0; i < shape_cache_count; i++)
        if (strcmp(shape_cache[i]->name, name) == 0)
            return shape_cache[i];
    Stream* stream = stream_open(name, "rb");
    if (!stream)
        return nullptr;
    Shape* shape = shape_read(stream, name);
    stream_close(stream);
    if (shape)
        shape_cache_add(shape);
    return shape;
}

Shape* shape_instance(const char* name)
{
    const Shape* source = shape_load(name);
    if (!source)
        return nullptr;
    Shape* copy = shape_alloc(source->name, source->count);
    memcpy(copy->spheres, source->spheres, (size_t)source->count * sizeof(ShapeSphere));
    copy->source = source;
    copy->radius = source->radius;
    return copy;
}

void shape_free(Shape* shape) { free(shape); }

const char* shape_get_name(const Shape* shape) { return shape->name; }

float shape_get_radius(const Shape* shape) { return shape->radius; }
