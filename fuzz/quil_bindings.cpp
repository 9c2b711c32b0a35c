// Binding texts come from "@config" and the console: each input is read as a binding
// text, bound as a key and as an axis on a window with two pads, and written back.
#include "race/controls.h"
#include "platform/quil_input.h"
#include "platform/quil_window.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int pad_enable(QuilDevice*) { return 1; }
int pad_acquire(QuilDevice*) { return 1; }
void pad_release(QuilDevice*) {}
int pad_read(QuilDevice*, int axis) { return axis * 1000; }
void pad_poll(QuilDevice*) {}
void pad_destroy(QuilDevice* d) { free(d); }
const QuilDeviceOps pad_ops = {pad_enable, pad_acquire, pad_release, pad_read, pad_poll, pad_destroy};

QuilWindow* fuzz_window()
{
    static QuilWindow* window = nullptr;
    if (window)
        return window;
    window = new QuilWindow();
    const char* pads[] = {"Gamepad", "Gamepad", "cursor"};
    for (const char* instance : pads) {
        char name[64];
        quil_device_unique_name(window, instance, name, (int)sizeof name);
        QuilDevice* d = quil_device_alloc(window, name);
        d->code = quil_device_id(window, name);
        d->axis_count = 4;
        d->button_count = 16;
        d->ops = &pad_ops;
        quil_device_insert(d);
    }
    window->axis_names.push_back(nullptr);
    return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    text = text.c_str();  // a setting's text ends at its first NUL
    QuilWindow* window = fuzz_window();

    int code = 0;
    if (quil_key_code(window, &code, text.c_str())) {
        // Whatever binds has a name, and that name binds the same code again.
        const char* name = quil_key_name(window, code);
        int again = 0;
        if (!name || !quil_key_code(window, &again, name) || again != code)
            abort();
    }
    QuilAxis* axis = quil_open_axis(window, text.c_str());
    if (axis) {
        if (quil_read_axis(axis) != axis->axis * 1000)
            abort();
        quil_close_axis(axis);
    }

    KeyBinding b = {"Fuzz", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f, {0, 0, 0, 0}};
    controls_parse_binding(&b, text.c_str());
    controls_bind(window, &b);
    float v = controls_axis_value(&b, 12345);
    if (!(v >= 0 && v <= 1))
        abort();
    std::string written(4096, '\0');
    int n = controls_format_binding(&b, &written[0], (int)written.size());
    KeyBinding back = {"Fuzz", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f, {0, 0, 0, 0}};
    controls_parse_binding(&back, written.c_str());
    if (n < (int)written.size() - 1) {  // not cut short
        auto same = [](const char* a, const char* c) { return (!a && !c) || (a && c && !strcmp(a, c)); };
        if (!same(b.key_name, back.key_name) || !same(b.axis_name, back.axis_name))
            abort();
    }
    controls_unbind(&b);
    return 0;
}
