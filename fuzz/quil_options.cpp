// QUIL_OPTIONS comes from the user's environment: any text must give a value or the default.
#include "platform/quil_log.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // putenv keeps the given text itself; setenv would keep a copy of every value for ever.
    static std::string entry;
    std::string text((const char*)data, size);
    entry = "QUIL_OPTIONS=" + std::string(text.c_str()); // the environment holds no NUL
    putenv(&entry[0]);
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
