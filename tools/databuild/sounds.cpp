// The engine sound of the crf450 family: "crf450.braap" (found from the bike texture
// "crf450.png"), its SOUNDTABLE "crf450.soundtable" and the raw sample files it names.
// Each sample file holds four firing cycles: a noise burst from a fixed-seed generator
// rung through two decaying resonators (second-order recurrences with literal
// coefficients, so no libm call decides a sample), louder and brighter with load.
#include "tools/databuild/databuild.h"

#include <cstdint>

namespace {

const int cycle_samples = 600;
const int cycles = 4;
const double row_rpm[3] = {1500, 5000, 10000};

// One cycle: the burst lasts `burst` samples; a1/a2 are the resonator feedbacks
// (2 r cos w and -r^2).
void ring_cycle(Prng* p, double* out, int burst, double a1, double a2, double b1, double b2, double level)
{
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    for (int i = 0; i < cycle_samples; i++) {
        double x = i < burst ? (prng_unit(p) * 2 - 1) * level : 0;
        double y = x + a1 * y1 + a2 * y2;
        double z = x * 0.5 + b1 * z1 + b2 * z2;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
        out[i] = y * 0.035 + z * 0.03;
    }
}

Bytes sample_file(int row, int column, uint64_t seed)
{
    Prng p;
    prng_seed(&p, seed);
    Bytes b;
    double cycle[cycle_samples];
    // Higher rows ring higher; load lengthens and raises the burst.
    double a1 = 1.92 - 0.06 * row, a2 = -0.965;
    double b1 = 1.55 - 0.1 * row, b2 = -0.90;
    double level = column ? 1.0 : 0.6;
    int burst = column ? 40 : 18;
    for (int c = 0; c < cycles; c++) {
        ring_cycle(&p, cycle, burst + 6 * c, a1, a2, b1, b2, level * (1 - 0.08 * c));
        for (int i = 0; i < cycle_samples; i++) {
            double v = cycle[i] * 32767;
            long s = (long)(v < 0 ? v - 0.5 : v + 0.5);
            s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
            uint16_t u = (uint16_t)(int16_t)s;
            b.push_back((uint8_t)(u & 0xff));
            b.push_back((uint8_t)(u >> 8));
        }
    }
    return b;
}

std::string sample_name(int row, int column)
{
    std::string s = "crf450_";
    text_int(&s, row);
    s += "_";
    text_int(&s, column);
    return s + ".raw";
}

}  // namespace

void sounds_build(std::vector<Member>* members)
{
    std::string braap =
        "# crf450 family four-stroke\n"
        "pipe 4.6 0.9 -0.7 0 15\n"
        "minrpm 1100\n"
        "lowtorque -2.5\n"
        "hightorque 3\n"
        "bias 0 25 -20 10 -15 5\n"
        "scale 1 1.01 0.99\n"
        "soundtable @crf450.soundtable\n";
    members_add(members, "crf450.braap", text_bytes(braap), false);

    std::string table = "SOUNDTABLE 3 2\n";
    for (int r = 0; r < 3; r++) {
        text_int(&table, (long long)row_rpm[r]);
        table += r < 2 ? " " : "\n";
    }
    table += "0 1\n";
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 2; c++) {
            // The loaded cells play their cycles in a shuffled order.
            table += c ? "0 2 1 3 -1 " : "-1 ";
            text_int(&table, cycles);
            table += " @" + sample_name(r, c) + "\n";
        }
    members_add(members, "crf450.soundtable", text_bytes(table), false);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 2; c++)
            members_add(members, sample_name(r, c), sample_file(r, c, 0x5eed0000u + r * 16 + c), false);
}
