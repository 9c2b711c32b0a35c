/*
 * Builds a bike and its rider as rigid bodies in an ODE world, dresses them with models and
 * textures, and later resets, moves or destroys them as one unit. Creation picks a model row,
 * loads the resources, places bodies at the row's coordinates and joins them there, so that layout
 * is the zero position of each hinge and slider. The reset returns the bodies to it near the world
 * origin, after which the bike is rotated first and translated second. File names are derived from
 * the skin's texture name, and a group that fails to load falls back to the row's own names.
 */
#include "riders/bike.h"

#include "engine/mem.h"
#include "engine/model.h"
#include "engine/texture.h"
#include "engine/mathlib.h"
#include "platform/quil_log.h"
#include "riders/shape.h"
#include "terrain/terrain.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Joins na bytes of a, nb bytes of b and the whole string c, which may be null. The two ranges
// need no terminator of their own, so callers can pass pieces of longer names. The result is a new
// allocation that the caller must free.
static char* bike_strdup_range(const char* a, size_t na, const char* b, size_t nb, const char* c)
{
    size_t nc = c ? strlen(c) : 0;
    char* text = (char*)mem_alloc(na + nb + nc + 1);
    memcpy(text, a, na);
    memcpy(text + na, b, nb);
    if (nc)
        memcpy(text + na + nb, c, nc);
    text[na + nb + nc] = 0;
    return text;
}

// The extension's '.', or null when the last '.' is followed by a '/' or there is none.
static const char* bike_extension(const char* name)
{
    const char* dot = strrchr(name, '.');
    if (!dot || strchr(dot, '/'))
        return nullptr;
    return dot;
}

// Puts the skin's tag, the part from the first hyphen up to the second, on another file's stem.
// With name "models/frame.jm", texture "skins/bike-red-2.png" and extension ".vx" the tag is
// "-red" and the result "models/frame-red.vx". Null means there is no variant: no texture name, no
// extension on name, or fewer than two hyphens. The caller frees the result; name itself must not
// be null.
char* bike_variant_name(const char* name, const char* texture_name, const char* extension)
{
    const char* dot = bike_extension(name);
    if (!dot || !texture_name)
        return nullptr;
    // Hyphens are searched for in the file part only, so one in a folder name cannot start the
    // tag.
    const char* file = strrchr(texture_name, '/');
    file = file ? file + 1 : texture_name;
    const char* first = strchr(file, '-');
    if (!first)
        return nullptr;
    const char* second = strchr(first + 1, '-');
    if (!second)
        return nullptr;
    return bike_strdup_range(name, (size_t)(dot - name), first, (size_t)(second - first), extension);
}

// Moves a file name into the texture's folder: "skins/red/bike-red-2.png" with
// "models/frame-red.vx" gives "skins/red/frame-red.vx". A leading '@' is dropped only when
// file_name has no folder; otherwise it goes away with the folder. Null when the texture name has
// no folder. The caller frees the result.
char* bike_texture_folder_name(const char* texture_name, const char* file_name)
{
    const char* slash = strrchr(texture_name, '/');
    if (!slash)
        return nullptr;
    const char* base = strrchr(file_name, '/');
    if (base)
        base++;
    else
        base = file_name[0] == '@' ? file_name + 1 : file_name;
    return bike_strdup_range(texture_name, (size_t)(slash + 1 - texture_name), base, strlen(base), nullptr);
}

// Swaps the ending of text: "track.png" with ".png" and ".seq" gives "track.seq". Returns null
// when text does not end in suffix, and a new string for the caller to free otherwise.
char* bike_replace_suffix(const char* text, const char* suffix, const char* new_suffix)
{
    // The length test must come first, or text + n - ns would point before the start of a short
    // text.
    size_t n = strlen(text), ns = strlen(suffix);
    if (n < ns || strcmp(text + n - ns, suffix) != 0)
        return nullptr;
    return bike_strdup_range(text, n - ns, "", 0, new_suffix);
}

// Loads the model that matches the skin. When the texture name carries a tag only the variant is
// tried, by its own path and then in the texture's folder; the plain model_name is not a fallback
// here. A null result lets bike_load_resources go back to the row's default texture for the whole
// group. With warn 0 a missing model is silent.
Model* bike_load_model(const char* model_name, const char* texture_name, int warn)
{
    char* variant = bike_variant_name(model_name, texture_name, ".vx");
    if (!variant) {
        Model* model = model_load(model_name);
        if (!model && warn)
            msg_postf("Warning: Can't load %.900s", model_name);
        return model;
    }
    Model* model = model_load(variant);
    if (!model) {
        // A skin kept in its own folder may carry its own variant models beside it.
        char* beside = bike_texture_folder_name(texture_name, variant);
        if (beside) {
            model = model_load(beside);
            // Two names share the 900 characters that the other messages give to one.
            if (!model && warn)
                msg_postf("Warning: Can't load %.450s or %.450s", variant, beside);
            free(beside);
        } else if (warn) {
            msg_postf("Warning: Can't load %.900s", variant);
        }
    }
    free(variant);
    return model;
}

// Looks for a companion map by adding kind to the stem of a texture name. For "skins/red.png" and
// "_norm" it tries red_norm.seq, red_norm.png and red_norm.ppm in that folder, and goes on to
// alternative only when all three fail. The first non-zero texture wins; 0 means that no map was
// found.
static uint32_t bike_load_map(const char* texture_name, const char* alternative, const char* kind)
{
    static const char* const extensions[] = {".seq", ".png", ".ppm"};
    const char* names[2] = {texture_name, alternative};
    for (const char* name : names) {
        if (!name)
            continue;
        const char* dot = bike_extension(name);
        // A name without an extension is used whole as the stem.
        size_t stem = dot ? (size_t)(dot - name) : strlen(name);
        for (const char* extension : extensions) {
            char* suffix = bike_strdup_range(kind, strlen(kind), "", 0, extension);
            char* candidate = bike_strdup_range(name, stem, "", 0, suffix);
            uint32_t texture = texture_load(candidate);
            free(candidate);
            free(suffix);
            if (texture)
                return texture;
        }
    }
    return 0;
}

uint32_t bike_load_normal_map(const char* texture_name, const char* alternative)
{
    return bike_load_map(texture_name, alternative, "_norm");
}

uint32_t bike_load_spec_map(const char* texture_name, const char* alternative)
{
    return bike_load_map(texture_name, alternative, "_spec");
}

// Reads three comma-separated numbers right after the first occurrence of key, so key has to
// include its colon. After "[numberbackground:" the text "1,0.5,0" gives the bytes 255, 127, 0,
// since 127.5 is cut down. It returns 0 and leaves rgb alone if the info, the key or one of the
// numbers is absent, which keeps the caller's default colour.
int bike_plate_colour(const char* info, const char* key, unsigned char rgb[3])
{
    if (!info)
        return 0;
    const char* at = strstr(info, key);
    if (!at)
        return 0;
    // The numbers are parsed into a local array so that a list that breaks off after one or two
    // leaves rgb unchanged.
    float v[3];
    if (sscanf(at + strlen(key), "%f,%f,%f", &v[0], &v[1], &v[2]) != 3)
        return 0;
    for (int i = 0; i < 3; i++) {
        // The info text is data: a NaN must not reach the conversion to a byte.
        float c = v[i] > 0.0f ? v[i] : 0.0f;
        // The upper bound matters as much: a value above 1 would exceed 255 and not fit the byte.
        c = c < 1.0f ? c : 1.0f;
        rgb[i] = (unsigned char)(c * 255.0f);
    }
    return 1;
}

// A mass built off its body's origin must be moved back before dBodySetMass, which
// refuses any centre away from the origin; rounding in the sums leaves a little.
static void bike_set_mass(dBodyID body, dMass* mass)
{
    // The translation also restates the inertia about the new centre. From here on the body's
    // position is its centre of mass.
    dMassTranslate(mass, -mass->c[0], -mass->c[1], -mass->c[2]);
    dBodySetMass(body, mass);
}

// Turns the centre of mass as well as the inertia about the body's origin, so a part shifted off
// the origin first is swung round it.
static void bike_rotate_mass_about_x(dMass* mass, dReal angle)
{
    dMatrix3 r;
    dRFromAxisAndAngle(r, 1, 0, 0, angle);
    dMassRotate(mass, r);
}

// Models a wheel as a solid sphere for the hub and a ring of 16 small spheres for the rim. Each
// has a sixteenth of rim_mass and sits torus_radius from the centre, pi / 8 after the one before,
// which closes the circle after 16 steps. The axle is the x axis.
void bike_wheel_mass(dBodyID body, const BikeWheelSpec* wheel)
{
    dMass total, rim;
    dMassSetSphereTotal(&total, wheel->hub_mass, wheel->hub_radius);
    for (int k = 0; k < 16; k++) {
        // The sphere is made afresh on each pass because the translation and rotation below change
        // it; reusing it would add up the offsets.
        dMassSetSphereTotal(&rim, (dReal)wheel->rim_mass / 16, wheel->tube_radius);
        dMassTranslate(&rim, 0, wheel->torus_radius, 0);
        bike_rotate_mass_about_x(&rim, k * (math_pi / 8));
        dMassAdd(&total, &rim);
    }
    bike_set_mass(body, &total);
}

// Approximates the fork by two upright cylinders of half the mass each, fork_spacing apart, then
// leans them. The steering body and the lower fork body are both given this mass.
static void bike_fork_mass(const BikeModel* m, dMass* legs)
{
    dMass other;
    dReal leg_mass = (dReal)m->fork_mass / 2;
    dReal radius = (dReal)m->fork_spacing / 8;
    dReal length = (dReal)m->fork_length * 2 / 3;
    dMassSetCylinderTotal(legs, leg_mass, 2, radius, length);
    dMassTranslate(legs, (dReal)m->fork_spacing / 2, 0, 0);
    dMassSetCylinderTotal(&other, leg_mass, 2, radius, length);
    dMassTranslate(&other, -(dReal)m->fork_spacing / 2, 0, 0);
    dMassAdd(legs, &other);
    // The lean follows the line from the steering position to the lower fork. With dy = -1 and dz
    // = -0.5 the angle is atan(0.5), about 26.6 degrees, and the y axis turns onto that line.
    dReal dy = (dReal)m->fork_lower_pos[1] - m->steering_pos[1];
    dReal dz = (dReal)m->fork_lower_pos[2] - m->steering_pos[2];
    bike_rotate_mass_about_x(legs, atan(dz / dy));
}

// Lays two boxes along z, as long as the distance from pivot to rear axle and half the frame's
// width to either side, then tilts them onto that line.
static void bike_swingarm_mass(const BikeModel* m, dMass* arms)
{
    dMass other;
    dReal dx = (dReal)m->rear.axle[0] - m->pivot_pos[0];
    dReal dy = (dReal)m->rear.axle[1] - m->pivot_pos[1];
    dReal dz = (dReal)m->rear.axle[2] - m->pivot_pos[2];
    dReal length = sqrt(dx * dx + dy * dy + dz * dz);
    dReal w = (dReal)m->frame_box[0] / 4;
    dMassSetBoxTotal(arms, m->swingarm_mass, w, w, length);
    dMassTranslate(arms, (dReal)m->frame_box[0] / 2, 0, 0);
    dMassSetBoxTotal(&other, m->swingarm_mass, w, w, length);
    dMassTranslate(&other, -(dReal)m->frame_box[0] / 2, 0, 0);
    dMassAdd(arms, &other);
    // The minus sign is needed because a positive turn about x carries the z axis towards minus y.
    // With dy = -0.5 and dz = 2 the angle is about +14 degrees, which lowers the axle end as it
    // should be.
    bike_rotate_mass_about_x(arms, -atan(dy / dz));
}

// Finds a row by exact name, else by class of engine: a name containing "125" takes the first row
// that also contains it, and other names take the first row with "250f". Row 0 is the last resort,
// so the table must not be empty. A substitute is logged; name must not be null.
static const BikeModel* bike_choose_model(const char* name)
{
    const BikeModel* found = nullptr;
    // This loop runs to the end, so of two rows with the same name the later one is used, whereas
    // the loop for substitutes stops at its first hit.
    for (int i = 0; i < bike_model_count(); i++)
        if (strcmp(bike_model_get(i)->name, name) == 0)
            found = bike_model_get(i);
    if (found)
        return found;
    const char* part = strstr(name, "125") ? "125" : "250f";
    for (int i = 0; i < bike_model_count() && !found; i++)
        if (strstr(bike_model_get(i)->name, part))
            found = bike_model_get(i);
    if (!found)
        found = bike_model_get(0);
    msg_postf("bike info for '%.20s' not found using '%.20s' instead", name, found->name);
    return found;
}

// The 0 for a null name is what makes bike_load_resources pick the row's default texture.
static uint32_t bike_texture_or_none(const char* name) { return name ? texture_load(name) : 0; }

// The normal and specular maps of one texture set: chosen is the texture name in use,
// fallback the row's default for the set.
static void bike_load_maps(const char* fallback, const char* chosen, uint32_t* normal, uint32_t* spec)
{
    // The ".foo" is only there to be cut off again: bike_load_map drops the extension and tries
    // its own. A fallback "bike.png" with the tag "-red" becomes "bike-red.foo" and is then looked
    // up as "bike-red_norm.seq" and so on. Without a tag the fallback name itself is the
    // alternative.
    char* alternative = bike_variant_name(fallback, chosen, ".foo");
    *normal = bike_load_normal_map(chosen, alternative ? alternative : fallback);
    *spec = bike_load_spec_map(chosen, alternative ? alternative : fallback);
    free(alternative);
}


// The models drawn with the bike texture, the wheel texture and the body texture.
static void bike_load_frame_models(Bike* bike, const BikeModel* m, const char* texture)
{
    bike->frame_model = bike_load_model(m->frame_model, texture, 1);
    bike->side_plates_model = bike_load_model(m->side_plates_model, texture, 1);
    bike->steering_model = bike_load_model(m->steering_model, texture, 1);
    bike->front_plate_model = bike_load_model(m->front_plate_model, texture, 1);
    bike->fork_lower_model = bike_load_model(m->fork_lower_model, texture, 1);
    bike->swingarm_model = bike_load_model(m->swingarm_model, texture, 1);
}

static void bike_load_wheel_models(Bike* bike, const BikeModel* m, const char* texture)
{
    bike->front_wheel_model = bike_load_model(m->front_wheel_model, texture, 1);
    bike->rear_wheel_model = bike_load_model(m->rear_wheel_model, texture, 1);
}

static void bike_load_body_models(Bike* bike, const BikeModel* m, const char* texture)
{
    // The rider plate and body_fp_model are optional: they load without a warning, and the
    // fallback test in bike_load_resources does not look at them.
    bike->rider_plate_model = bike_load_model(m->rider_plate_model, texture, 0);
    bike->body_model = bike_load_model(m->body_model, texture, 1);
    bike->body_fp_model = bike_load_model(m->body_fp_model, texture, 0);
}

// Expects a zeroed bike whose number is already filled in, because the plate texture is drawn from
// it here. Texture names may be null. The steps depend on each other: the fallbacks settle which
// textures are in use before the plate colours and the maps are taken from them.
static void bike_load_resources(Bike* bike, const BikeModel* m, const char* body_texture,
                                const char* head_texture, const char* bike_texture,
                                const char* wheels_texture)
{
    // A row may leave out a shape, and the pointer is then null.
    bike->frame_shape = m->frame_shape ? shape_instance(m->frame_shape) : nullptr;
    bike->steering_shape = m->steering_shape ? shape_instance(m->steering_shape) : nullptr;
    bike->fork_lower_shape = m->fork_lower_shape ? shape_instance(m->fork_lower_shape) : nullptr;
    bike->swingarm_shape = m->swingarm_shape ? shape_instance(m->swingarm_shape) : nullptr;
    bike->rider_shape = m->rider_shape ? shape_instance(m->rider_shape) : nullptr;
    bike->front_wheel_shape = m->front_wheel_shape ? shape_instance(m->front_wheel_shape) : nullptr;
    bike->rear_wheel_shape = m->rear_wheel_shape ? shape_instance(m->rear_wheel_shape) : nullptr;

    bike->bike_texture = bike_texture_or_none(bike_texture);
    bike->wheels_texture = bike_texture_or_none(wheels_texture);
    bike->body_texture = bike_texture_or_none(body_texture);
    bike->head_texture = bike_texture_or_none(head_texture);

    bike_load_frame_models(bike, m, bike_texture);
    bike_load_wheel_models(bike, m, wheels_texture);
    bike_load_body_models(bike, m, body_texture);
    bike->head_model = bike_load_model(m->head_model, head_texture, 1);

    // A group whose given texture or main model failed falls back to the row's own names.
    if (!bike->bike_texture || !bike->frame_model) {
        // The local name is replaced along with the texture, so the map lookup further down
        // searches beside the texture really in use. The whole group is loaded again, which keeps
        // default models from being mixed with those of a skin that was only partly there.
        bike_texture = m->bike_texture;
        bike->bike_texture = texture_load(bike_texture);
        bike_load_frame_models(bike, m, bike_texture);
    }
    if (!bike->wheels_texture || !bike->front_wheel_model || !bike->rear_wheel_model) {
        wheels_texture = m->wheels_texture;
        bike->wheels_texture = texture_load(wheels_texture);
        bike_load_wheel_models(bike, m, wheels_texture);
    }
    if (!bike->body_texture || !bike->body_model) {
        body_texture = m->body_texture;
        bike->body_texture = texture_load(body_texture);
        bike_load_body_models(bike, m, body_texture);
    }
    if (!bike->head_texture || !bike->head_model) {
        head_texture = m->head_texture;
        bike->head_texture = texture_load(head_texture);
        bike->head_model = bike_load_model(m->head_model, head_texture, 1);
    }

    // Black digits on white stand unless the bike texture's info text says otherwise; each of the
    // two colours can be overridden alone.
    unsigned char background[3] = {255, 255, 255};
    unsigned char foreground[3] = {0, 0, 0};
    if (bike->bike_texture) {
        const char* info = texture_info(bike->bike_texture);
        bike_plate_colour(info, "[numberbackground:", background);
        bike_plate_colour(info, "[numberforeground:", foreground);
    }
    bike->plate_texture = texture_make_plate(bike->number, BIKE_PLATE_SIZE, BIKE_PLATE_SIZE, background, foreground);

    // Without shaders the map handles keep the 0 they got when the bike was cleared.
    if (model_settings.shader_use) {
        bike_load_maps(m->bike_texture, bike_texture, &bike->bike_normal_map, &bike->bike_spec_map);
        bike_load_maps(m->wheels_texture, wheels_texture, &bike->wheels_normal_map, &bike->wheels_spec_map);
        bike_load_maps(m->body_texture, body_texture, &bike->body_normal_map, &bike->body_spec_map);
        bike_load_maps(m->head_texture, head_texture, &bike->head_normal_map, &bike->head_spec_map);
    }
}

static const dReal bike_fork_top_stop = 1e-6;  // feet

static void bike_set_position(dBodyID body, const float p[3]) { dBodySetPosition(body, p[0], p[1], p[2]); }

// The bodies must be attached before the anchor and axis are set, since ODE stores both relative
// to the attached bodies. The joint belongs to no group and lives until it is destroyed by itself.
static dJointID bike_hinge(dWorldID world, dBodyID a, dBodyID b, const float anchor[3], dReal ax, dReal ay, dReal az)
{
    dJointID j = dJointCreateHinge(world, 0);
    dJointAttach(j, a, b);
    dJointSetHingeAnchor(j, anchor[0], anchor[1], anchor[2]);
    dJointSetHingeAxis(j, ax, ay, az);
    return j;
}

// Creates the bodies at the row's coordinates, unrotated, and gives them their masses. The
// positions array has to stay in the order of the body indices, or a body would start in another's
// place.
static void bike_create_bodies(Bike* bike, dWorldID world)
{
    const BikeModel* m = &bike->model;
    const float* positions[BIKE_BODIES] = {m->frame_pos,    m->front.axle,    m->rear.axle,  m->steering_pos,
                                           m->fork_lower_pos, m->swingarm_pos, m->rider_pos};
    for (int i = 0; i < BIKE_BODIES; i++) {
        bike->bodies[i] = dBodyCreate(world);
        bike_set_position(bike->bodies[i], positions[i]);
    }
    dMass mass;
    // The rider's weight is split: two thirds ride rigidly in the frame and one third is the
    // separate rider body. A rider mass of 150 puts 100 into the frame body and 50 into the rider.
    dReal rider_mass = m->rider_mass;
    dMassSetBoxTotal(&mass, (dReal)m->frame_mass + rider_mass * 2 / 3, m->frame_box[0], m->frame_box[1],
                     m->frame_box[2]);
    bike_set_mass(bike->bodies[BIKE_FRAME], &mass);
    bike_wheel_mass(bike->bodies[BIKE_FRONT_WHEEL], &m->front);
    bike_wheel_mass(bike->bodies[BIKE_REAR_WHEEL], &m->rear);
    bike_fork_mass(m, &mass);
    bike_set_mass(bike->bodies[BIKE_STEERING], &mass);
    bike_fork_mass(m, &mass);
    bike_set_mass(bike->bodies[BIKE_FORK_LOWER], &mass);
    bike_swingarm_mass(m, &mass);
    bike_set_mass(bike->bodies[BIKE_SWINGARM], &mass);
    dMassSetSphereTotal(&mass, rider_mass / 3, 1);
    bike_set_mass(bike->bodies[BIKE_RIDER], &mass);
    // Wheels spin fast, and ODE's default small-angle update of the rotation becomes inaccurate at
    // high speed; finite rotation costs more but holds up.
    dBodySetFiniteRotationMode(bike->bodies[BIKE_FRONT_WHEEL], 1);
    dBodySetFiniteRotationMode(bike->bodies[BIKE_REAR_WHEEL], 1);

    // The contact data duplicates the wheel's body and radii. Only the x component of the axle is
    // set, as the other two are already 0.
    for (int w = 0; w < 2; w++) {
        WheelContact* c = &bike->wheels[w];
        const BikeWheelSpec* spec = w == 0 ? &m->front : &m->rear;
        c->body = bike->bodies[w == 0 ? BIKE_FRONT_WHEEL : BIKE_REAR_WHEEL];
        c->axle[0] = 1.0f;
        c->torus_radius = spec->torus_radius;
        c->tube_radius = spec->tube_radius;
    }
}

// Needs the bodies still in their starting layout: anchors are given in world coordinates, and the
// present pose becomes angle or position 0 for the stops below.
static void bike_create_joints(Bike* bike, dWorldID world)
{
    const BikeModel* m = &bike->model;
    dBodyID* b = bike->bodies;
    dReal fork[3];
    // Points up the fork, from the lower part to the steering. It serves as the steering axis and
    // as the slider's direction, and ODE normalizes it.
    for (int i = 0; i < 3; i++)
        fork[i] = (dReal)m->steering_pos[i] - m->fork_lower_pos[i];

    bike->joints[BIKE_FRONT_AXLE] = bike_hinge(world, b[BIKE_FORK_LOWER], b[BIKE_FRONT_WHEEL], m->front.axle, 1, 0, 0);
    bike->joints[BIKE_REAR_AXLE] = bike_hinge(world, b[BIKE_SWINGARM], b[BIKE_REAR_WHEEL], m->rear.axle, 1, 0, 0);

    dJointID head = bike_hinge(world, b[BIKE_STEERING], b[BIKE_FRAME], m->steering_pos, fork[0], fork[1], fork[2]);
    // The steering turns at most 45 degrees to either side.
    dJointSetHingeParam(head, dParamLoStop, -math_pi / 4);
    dJointSetHingeParam(head, dParamHiStop, math_pi / 4);
    bike->joints[BIKE_STEERING_HEAD] = head;

    dJointID slider = dJointCreateSlider(world, 0);
    dJointAttach(slider, b[BIKE_STEERING], b[BIKE_FORK_LOWER]);
    // The slider's position is that of the steering relative to the lower fork along the upward
    // axis, so compression is negative. With a fork_travel of 1 ft it runs from -1 when fully
    // compressed to about 0 when extended.
    dJointSetSliderAxis(slider, fork[0], fork[1], fork[2]);
    dJointSetSliderParam(slider, dParamBounce, 0);
    dJointSetSliderParam(slider, dParamLoStop, -(dReal)m->fork_travel);
    // The top stop sits a hair above full extension. At exactly 0 the fork rests on it at
    // reset and in free fall with the stop row exactly on its bound; together with the
    // seat springs and the rider hinge's soft suspension, ODE's LCP then takes a zero
    // step, reports "s <= 0" and zeroes the bike's joint and contact forces for the step.
    // The fork force is 0 at and above full extension, so the hair changes nothing else.
    dJointSetSliderParam(slider, dParamHiStop, bike_fork_top_stop);
    bike->joints[BIKE_FORK_SLIDER] = slider;

    dJointID pivot = bike_hinge(world, b[BIKE_SWINGARM], b[BIKE_FRAME], m->pivot_pos, 1, 0, 0);
    dJointSetHingeParam(pivot, dParamBounce, 0);
    // The travel is an angle in radians and lies wholly on one side of the layout, which is
    // therefore one end of the swingarm's range.
    dJointSetHingeParam(pivot, dParamLoStop, -(dReal)m->swingarm_travel);
    dJointSetHingeParam(pivot, dParamHiStop, 0);
    bike->joints[BIKE_SWINGARM_PIVOT] = pivot;

    // Anchored 50 ft ahead at the rider's height, so turning about axis 2 moves the
    // rider nearly straight up and down relative to the frame.
    dJointID rider = dJointCreateHinge2(world, 0);
    dJointAttach(rider, b[BIKE_RIDER], b[BIKE_FRAME]);
    dJointSetHinge2Anchor(rider, 0, m->rider_pos[1], -50);
    const dReal axis1[3] = {0, 1, 1};
    const dReal axis2[3] = {1, 0, 0};
    dJointSetHinge2Axes(rider, axis1, axis2);
    // These stops apply to axis 1. Both at 0, they lock the turn about it and leave axis 2 as the
    // rider's free movement.
    dJointSetHinge2Param(rider, dParamLoStop, 0);
    dJointSetHinge2Param(rider, dParamHiStop, 0);
    bike->joints[BIKE_RIDER_HINGE] = rider;

    // ODE writes the joint forces through these pointers at each step, so the Bike must stay at
    // the same address for as long as its joints exist.
    for (int i = 0; i < BIKE_JOINTS; i++)
        dJointSetFeedback(bike->joints[i], &bike->feedback[i]);
}

static float bike_halfway(const float limits[2]) { return limits[0] + 0.5f * (limits[1] - limits[0]); }

// Fills in setup, suspension, options and final drive, none of which bike_reset touches, so later
// changes to them outlast a reset. Springs and preloads start halfway between the row's two
// limits.
static void bike_set_defaults(Bike* bike)
{
    const BikeModel* m = &bike->model;
    BikeSetup* s = &bike->setup;
    s->roll_damping = 60;
    s->leveling = 20;
    s->roll_limit_factor = 10;
    s->roll_limit_angle = (float)(math_pi / 4);
    s->steering_damping = 45;
    s->steering_strength = 75;
    s->max_steering_force = 400;
    s->direct_steering = 1;
    s->slow_damping_speed = 0;
    s->slow_damping_factor = 1;
    s->landing_damping_falloff = 0.25f;
    s->landing_damping_factor = 2;
    s->auto_clutch_rpm = 5000;
    s->front_brake_torque = 250;
    s->rear_brake_torque = 250;
    s->max_dab_speed = 30;
    s->full_lock_speed = 10;
    s->restricted_lock_speed = 50;
    // 5 degrees in radians.
    s->restricted_lock_angle = 0.08726646f;
    bike->options = BIKE_OPT_DEFAULT;

    BikeSuspension* u = &bike->suspension;
    u->fork_compression = m->fork_compression;
    u->fork_rebound = m->fork_rebound;
    u->fork_oil_level = m->fork_oil_level[0];
    u->shock_compression = m->shock_compression;
    u->shock_rebound = m->shock_rebound;
    u->fork_spring = bike_halfway(m->fork_spring);
    u->fork_preload = bike_halfway(m->fork_preload);
    u->shock_spring = bike_halfway(m->shock_spring);
    u->shock_preload = bike_halfway(m->shock_preload);
    u->rider_vertical_spring = 0.5f;
    u->rider_vertical_damping = 0.5f;
    u->rider_forward_spring = 0.5f;
    u->rider_forward_damping = 0.5f;

    // The floor of 3 teeth keeps the ratio finite when a row has no tooth counts: 48 over 13 gives
    // about 3.69, while 0 over 0 gives 3 / 3 = 1.
    float rear = m->rear_teeth > 3 ? m->rear_teeth : 3;
    float front = m->countershaft_teeth > 3 ? m->countershaft_teeth : 3;
    bike->final_drive = rear / front;
}

// Order matters here. The number is copied before the resources draw the plate, joints need the
// bodies, and bike_reset needs the joints and the initialized arrays because it attaches the rider
// again and empties the lists. The caller owns the result and ends it with bike_destroy.
Bike* bike_create(dWorldID world, const char* model_name, int slot, const char* number,
                  const char* body_texture, const char* head_texture, const char* bike_texture,
                  const char* wheels_texture)
{
    const BikeModel* model = bike_choose_model(model_name);
    Bike* bike = (Bike*)mem_alloc(sizeof(Bike));
    memset(bike, 0, sizeof *bike);
    // The bike works on its own copy of the row, so changing bike->model affects no other bike.
    bike->model = *model;
    // A longer number is cut; the last byte stays 0 from the clearing above, so the text is
    // terminated either way.
    if (number)
        strncpy(bike->number, number, BIKE_NUMBER_SIZE - 1);
    bike_load_resources(bike, model, body_texture, head_texture, bike_texture, wheels_texture);
    bike->engine_inertia = model->crank_inertia;
    bike_create_bodies(bike, world);
    bike_create_joints(bike, world);
    dynarray_init(&bike->gates.ticks, (int)sizeof(int32_t));
    dynarray_init(&bike->line_samples[0], (int)sizeof(BikeLinePoint));
    dynarray_init(&bike->line_samples[1], (int)sizeof(BikeLinePoint));
    dynarray_init(&bike->line, (int)sizeof(BikeLinePoint));
    bike_set_defaults(bike);
    // The sum is read back from ODE, so it matches what is simulated, including the rider's share
    // in the frame.
    dReal total = 0;
    for (dBodyID body : bike->bodies) {
        dMass mass;
        dBodyGetMass(body, &mass);
        total += mass.mass;
    }
    bike->total_mass = (float)total;
    bike_reset(bike);
    bike->slot = slot;
    return bike;
}

// Accepts null. The world must still exist. Joints go first, while their bodies are there and
// before the feedback memory they point to is freed with the bike. Of the textures only the plate,
// which was made for this bike alone, is deleted here.
void bike_destroy(Bike* bike)
{
    if (!bike)
        return;
    for (dJointID joint : bike->joints)
        dJointDestroy(joint);
    for (dBodyID body : bike->bodies)
        dBodyDestroy(body);
    free(bike->gates.ticks.data);
    free(bike->line_samples[0].data);
    free(bike->line_samples[1].data);
    free(bike->line.data);
    if (bike->plate_texture) {
        glDeleteTextures(1, &bike->plate_texture);
        // The counter restarts at each track load, so a plate made before it must not wrap it.
        texture_memory -= texture_memory < BIKE_PLATE_BYTES ? texture_memory : (uint32_t)BIKE_PLATE_BYTES;
    }
    shape_free(bike->frame_shape);
    shape_free(bike->steering_shape);
    shape_free(bike->fork_lower_shape);
    shape_free(bike->swingarm_shape);
    shape_free(bike->rider_shape);
    shape_free(bike->front_wheel_shape);
    shape_free(bike->rear_wheel_shape);
    free(bike);
}

// Clears the force and torque accumulators too, since ODE would otherwise apply what was gathered
// before the reset in its next step.
static void bike_rest_body(dBodyID body)
{
    dMatrix3 identity;
    dRSetIdentity(identity);
    dBodySetRotation(body, identity);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
    dBodySetForce(body, 0, 0, 0);
    dBodySetTorque(body, 0, 0, 0);
}

// Returns the bike to the row's layout, at rest and upright, and clears all race state. The arrays
// are emptied by count alone and keep their memory for reuse. Personality becomes 0, which means
// no auto pilot, so a robot must be given its personality after this call.
void bike_reset(Bike* bike)
{
    const BikeModel* m = &bike->model;
    dBodyID* b = bike->bodies;
    const struct {
        BikeBody body;
        const float* pos;
    } parts[] = {
        {BIKE_STEERING, m->steering_pos}, {BIKE_FORK_LOWER, m->fork_lower_pos}, {BIKE_SWINGARM, m->swingarm_pos},
        {BIKE_FRAME, m->frame_pos},       {BIKE_FRONT_WHEEL, m->front.axle},    {BIKE_REAR_WHEEL, m->rear.axle},
    };
    // The rider is not in this list because its place is worked out from the frame's pose, which
    // has to be set first.
    for (const auto& part : parts) {
        bike_set_position(b[part.body], part.pos);
        bike_rest_body(b[part.body]);
    }

    bike->gates.passed = 0;
    bike->gates.ticks.count = 0;
    bike->gear = 0;
    bike->last_shift = 0;
    bike->line_samples[0].count = 0;
    bike->line_samples[1].count = 0;
    bike->line.count = 0;
    bike->autopilot_mode = 0;
    memset(&bike->controls, 0, sizeof bike->controls);
    bike->crank_angle = 0;
    bike->engine_speed = 0;
    bike->reaction = 0;
    bike->previous_throttle = 0;
    bike->section = 0;
    bike->line_point = 0;
    bike->advance_tick = 0;
    bike->personality = 0;
    // Far before the first tick, so the time since the last lean limit starts out large.
    bike->lean_limit_tick = -1000000;
    memset(bike->recent_lines, 0, sizeof bike->recent_lines);
    bike->bump = 0;
    bike->last_contact_tick = -1;
    bike->learn_flags = 0;
    bike->finished = 0;
    bike->stopped = 0;
    bike->landing_damping = 1;
    bike->crash_timer = 0;
    memset(bike->rider_velocity, 0, sizeof bike->rider_velocity);

    dVector3 rider;
    // Offsets are taken from the frame's position: with the frame at height 2 and the rider at
    // 3.5, the point 1.5 above the frame's origin is turned and moved with the frame. As the frame
    // was just reset, this comes back to 3.5.
    dBodyGetRelPointPos(b[BIKE_FRAME], (dReal)m->rider_pos[0] - m->frame_pos[0],
                        (dReal)m->rider_pos[1] - m->frame_pos[1], (dReal)m->rider_pos[2] - m->frame_pos[2], rider);
    dBodySetPosition(b[BIKE_RIDER], rider[0], rider[1], rider[2]);
    dBodySetRotation(b[BIKE_RIDER], dBodyGetRotation(b[BIKE_FRAME]));
    dBodySetLinearVel(b[BIKE_RIDER], 0, 0, 0);
    dBodySetAngularVel(b[BIKE_RIDER], 0, 0, 0);
    dBodySetForce(b[BIKE_RIDER], 0, 0, 0);
    dBodySetTorque(b[BIKE_RIDER], 0, 0, 0);
    // Attaching again takes the rider's present place on the frame as the joint's rest.
    dJointAttach(bike->joints[BIKE_RIDER_HINGE], b[BIKE_RIDER], b[BIKE_FRAME]);

    // bike_extrapolate starts from these positions. bike_translate and bike_rotate do not update
    // them.
    for (int i = 0; i < BIKE_BODIES; i++) {
        const dReal* p = dBodyGetPosition(b[i]);
        for (int k = 0; k < 3; k++)
            bike->stored_pos[i][k] = (float)p[k];
    }
    memset(bike->feedback, 0, sizeof bike->feedback);
    memset(bike->reserved, 0, sizeof bike->reserved);
    memset(bike->ruts, 0, sizeof bike->ruts);
    bike->rut_head = 0;
    bike->rut_tail = 0;
}

// The same shift for each body keeps the joints satisfied, so the next step has nothing to
// correct. Velocities stay as they are.
void bike_translate(Bike* bike, float dx, float dy, float dz)
{
    for (dBodyID body : bike->bodies) {
        const dReal* p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

// Turns the bike about the world's origin, not its own centre: a body at x = 10 turned 90 degrees
// about y lands at z = -10. The rotation replaces the one a body had, so this suits a bike fresh
// from bike_reset, before bike_translate. Velocities are not turned.
void bike_rotate(Bike* bike, float ax, float ay, float az, float angle)
{
    dMatrix3 r;
    dRFromAxisAndAngle(r, ax, ay, az, angle);
    for (dBodyID body : bike->bodies) {
        dVector3 turned;
        // The source is the body's live position, so the product goes into a separate vector.
        dMultiply0_331(turned, r, dBodyGetPosition(body));
        dBodySetRotation(body, r);
        dBodySetPosition(body, turned[0], turned[1], turned[2]);
    }
}

// The bodies are switched off together because ODE wakes a disabled body that is joined to an
// enabled one.
void bike_disable(Bike* bike)
{
    for (dBodyID body : bike->bodies)
        dBodyDisable(body);
}

void bike_enable(Bike* bike)
{
    for (dBodyID body : bike->bodies)
        dBodyEnable(body);
}

// Moves the bike to where it would be the given number of ticks after its stored positions. All
// bodies travel with the frame's velocity, so the pose does not change; at 20 ft/s and a span of
// 0.1 s each moves 2 ft. Without a terrain the ground is taken at height 0.
void bike_extrapolate(Bike* bike, const Terrain* terrain, int ticks)
{
    const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
    float t = (float)tick_length * (float)ticks;
    float d[3] = {(float)v[0] * t, (float)v[1] * t, (float)v[2] * t};
    // Downwards in the frame's own axes, so the point tested below the rear axle leans and pitches
    // with the bike.
    dVector3 down;
    dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, -(dReal)bike->model.rear.torus_radius, 0, down);
    const float* rear = bike->stored_pos[BIKE_REAR_WHEEL];
    float bottom[3];
    for (int k = 0; k < 3; k++)
        bottom[k] = rear[k] + d[k] + (float)down[k];
    float ground = terrain ? terrain_height_at(terrain, bottom[0], bottom[2]) : 0.0f;
    // Raises the bike out of the ground but does not pull it down: with the point at -0.3 and the
    // ground at 0 all bodies go up by 0.3, and above the ground the lift is 0.
    float lift = ground - bottom[1] > 0 ? ground - bottom[1] : 0;
    for (int i = 0; i < BIKE_BODIES; i++) {
        const float* p = bike->stored_pos[i];
        dBodySetPosition(bike->bodies[i], p[0] + d[0], p[1] + d[1] + lift, p[2] + d[2]);
    }
}

// Copies the values, because the pointers ODE returns refer to live body data. There is one slot
// per body, so a second save overwrites the first; bike_restore_velocities can apply it
// repeatedly.
void bike_save_velocities(Bike* bike)
{
    for (int i = 0; i < BIKE_BODIES; i++) {
        const dReal* lin = dBodyGetLinearVel(bike->bodies[i]);
        const dReal* ang = dBodyGetAngularVel(bike->bodies[i]);
        for (int k = 0; k < 3; k++) {
            bike->saved_linear[i][k] = (float)lin[k];
            bike->saved_angular[i][k] = (float)ang[k];
        }
    }
}

void bike_restore_velocities(Bike* bike)
{
    for (int i = 0; i < BIKE_BODIES; i++) {
        const float* lin = bike->saved_linear[i];
        const float* ang = bike->saved_angular[i];
        dBodySetLinearVel(bike->bodies[i], lin[0], lin[1], lin[2]);
        dBodySetAngularVel(bike->bodies[i], ang[0], ang[1], ang[2]);
    }
}

const char* bike_get_model_name(const Bike* bike) { return bike->model.name; }

const char* bike_get_class(const Bike* bike) { return bike->model.bike_class; }

// Formats the message into a fixed buffer; text beyond 1023 characters is cut.
static void bike_ode_report(const char* kind, int number, const char* format, va_list ap)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, ap);
    quil_log("ODE %s %d: %s\n", kind, number, text);
}

static void bike_ode_error(int number, const char* format, va_list ap) { bike_ode_report("error", number, format, ap); }
static void bike_ode_debug(int number, const char* format, va_list ap) { bike_ode_report("debug", number, format, ap); }
static void bike_ode_message(int number, const char* format, va_list ap)
{
    bike_ode_report("message", number, format, ap);
}

// ODE keeps these handlers globally, not per world, so one call covers every bike.
void bike_install_ode_handlers()
{
    dSetErrorHandler(bike_ode_error);
    dSetDebugHandler(bike_ode_debug);
    dSetMessageHandler(bike_ode_message);
}
