// The widgets' text setters, as the settings file, setup files and console feed them:
// the first byte picks the setter, the rest is the text. Every result must stay in range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/widget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string text((const char*)data + 1, size - 1);
    static const char* items[] = {"No", "Yes", "Always", "", "Hardware/Direct"};
    static Choice choice = {"Compress Textures", items, 5, 0, {}};
    static Slider slider = {"Roost Density", 500, 10, 0, 1000, {}, 0, 0};
    static char field_text[16];
    static TextField field = {"Server", 15, field_text, 0, 1, {}};
    switch (data[0] % 4) {
    case 0:
        widget_choice_set(&choice, text.c_str());
        break;
    case 1:
        widget_slider_set(&slider, text.c_str());
        break;
    case 2:
        widget_text_set(&field, text.c_str());
        break;
    default:
        // The text typed into the field, byte by byte.
        for (char c : text)
            widget_text_input(&field, (unsigned char)c);
        break;
    }
    if (choice.index < 0 || choice.index >= choice.count)
        abort();
    if (!(slider.value >= 0 && slider.value <= 1000))
        abort();
    if (field_text[15] != 0 || (int)strlen(field_text) > 15 || field.cursor < 0 || field.cursor > 15)
        abort();
    return 0;
}
