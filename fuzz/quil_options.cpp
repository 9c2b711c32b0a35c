// QUIL_OPTIONS comes from the user's environment: any text must give a value or the default.
#include "platform/quil_log.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    text = text.c_str(); // the environment holds no NUL
    setenv("QUIL_OPTIONS", text.c_str(), 1);
    quil_options_reset_for_tests();
    static const char* const flags[] = {"threaded", "fullscreen", "dinput", "dinputsticksonly",
                                        "dsnd", "waveout"};
    static const char* const ints[] = {"sound-channels", "sound-rate", "sound-mixahead"};
    for (const char* name : flags) {
        int v = quil_option_flag(name, 1);
        if (v != 0 && v != 1)
            abort();
    }
    for (const char* name : ints)
        quil_option_int(name, 16);
    return 0;
}
