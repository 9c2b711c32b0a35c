// The bike setup reader over any bytes: the setup records stay within their ranges and
// items, the rider's name and number within their fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/widget.h"
#include "frontend/setup_file.h"
#include "riders/bike_model.h"

static const char* no_yes[] = {"No", "Yes"};
static const char* skins[] = {"default", "red"};
// Empty until the initialiser below fills it; the "Bike" choice keeps the array's address, so it
// sees the names once they are there.
static const char* bike_names[BIKE_MODEL_COUNT];
// Each value starts inside its own range, so the range check also holds for sliders an input never
// mentions. "Rider Mass Distribution" starts exactly on its minimum, 0.33.
static Slider sliders[] = {
    {"Stability", 100, 1, 0, 100, {}, 0, 0},        {"Roll Damping", 60, 1, 0, 100, {}, 0, 0},
    {"Restricted Lock Angle", 7.5, 0.125, 0, 45, {}, 0, 0}, {"Countershaft Sprocket", 0, 1, -2, 2, {}, 0, 0},
    {"Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5, {}, 0, 0},
};
static Choice choices[] = {
    {"Bike", bike_names, BIKE_MODEL_COUNT, 0, {}},
    {"Bike Graphics", skins, 2, 0, {}},
    {"Arcade Physics", no_yes, 2, 1, {}},
};
// Each buffer is one byte longer than its field's limit, for the closing NUL: 63 + 1 and 3 + 1.
static char name_text[64], number_text[4];
static TextField fields[] = {{"Name", 63, name_text, 0, 1, {}}, {"Number", 3, number_text, 0, 1, {}}};

static int registered = [] {
    for (int i = 0; i < BIKE_MODEL_COUNT; i++)
        bike_names[i] = bike_model_get(i)->name;
    for (Slider& s : sliders)
        widget_register(WIDGET_SLIDER, &s);
    for (Choice& c : choices)
        widget_register(WIDGET_CHOICE, &c);
    for (TextField& f : fields)
        widget_register(WIDGET_TEXT_FIELD, &f);
    return 1;
}();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)registered;
    // The widgets are not reset between inputs, so values left by earlier inputs are checked
    // again.
    setup_read_text((const char*)data, size);
    // Written as a negated "inside" test so that a NaN, which fails every comparison, aborts too.
    for (const Slider& s : sliders)
        if (!(s.value >= s.minimum && s.value <= s.maximum))
            abort();
    for (const Choice& c : choices)
        if (c.index < 0 || c.index >= c.count)
            abort();
    for (const TextField& f : fields)
        if ((int)strlen(f.text) > f.size)
            abort();
    return 0;
}
