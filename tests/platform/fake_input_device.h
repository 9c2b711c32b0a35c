// An input device whose operations only count their calls and whose axes read what
// the test stores; for tests on a window record that is never opened.
#pragma once
#include "platform/quil_input.h"
#include "platform/quil_window.h"

#include <cstdlib>

struct FakeDeviceState {
    int enables, acquires, releases, polls, destroys;
    int acquire_result;
    int values[8];
};

inline FakeDeviceState* fake_state(QuilDevice* d) { return (FakeDeviceState*)d->system; }

inline const QuilDeviceOps* fake_device_ops()
{
    static const QuilDeviceOps ops = {
        [](QuilDevice* d) { return ++fake_state(d)->enables, 1; },
        [](QuilDevice* d) { return ++fake_state(d)->acquires, fake_state(d)->acquire_result; },
        [](QuilDevice* d) { fake_state(d)->releases++; },
        [](QuilDevice* d, int axis) { return fake_state(d)->values[axis]; },
        [](QuilDevice* d) { fake_state(d)->polls++; },
        [](QuilDevice* d) {
            fake_state(d)->destroys++;
            free(d);
        },
    };
    return &ops;
}

// Adds a device named as the system would name this instance; state must outlive it.
inline QuilDevice* fake_device_add(QuilWindow* window, const char* instance, int axes, int buttons,
                                   FakeDeviceState* state)
{
    char name[64];
    quil_device_unique_name(window, instance, name, (int)sizeof name);
    QuilDevice* d = quil_device_alloc(window, name);
    d->code = quil_device_id(window, name);
    d->axis_count = axes;
    d->button_count = buttons;
    d->ops = fake_device_ops();
    d->system = state;
    state->acquire_result = 1;
    quil_device_insert(d);
    return d;
}
