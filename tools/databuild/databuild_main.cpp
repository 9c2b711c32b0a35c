// The game data builder: `kestrel_databuild FOLDER` writes FOLDER/zzzz.qpk,
// the base archive, and nothing else.
//
// The archive holds, in this order:
// - the collision shapes of the bike catalogue's generic parts, wheels and
//   rider, and of the start gate ("generic_frame.shp", ..., "startgate.shp");
// - the models of the same parts: per catalogue base name "crf450_frame.vx.gz",
//   "crf450_fork_upper.vx.gz", ... (one generic set of boxes and cylinders), then
//   "front_wheel.vx.gz", "rear_wheel.vx.gz", the rider's "rider_body.vx.gz",
//   "rider_body_fp.vx.gz", "rider_head.vx.gz", "rider_plate.vx.gz", and the start gate
//   "startgate.vx.gz" with its level of detail "startgate_lod6.vx.gz";
// - the track folders "rabbithill" (the start-up track) and "testflat" (a
//   small flat loop for tests): "desc", "lighting", "tileinfo",
//   "timing_gates", then "terrain.hf.gz" (inline samples), "tilemap.gz",
//   "shadingx2.ppm.gz", for rabbithill "shadows.pgm.gz", and the HUD map
//   "map.png". The file layer serves a ".gz" member inflated under the name
//   without it, and the track list finds a track by its "terrain.hf.gz"
//   member, so the tracks need no loose folders.
// - the fonts' glyph sheets "font.png", "numbers.png" and "numbers-condensed.png",
//   rasterised from the system's DejaVu faces, and their licence notice
//   "fonts/LICENSE-DejaVu.txt" (see fonts.cpp).
// - the ground tile images "grass.png" and "dirt.png" (see tiles.cpp).
// - the sky faces "sky-n.ppm" .. "sky-u.ppm", the environment map "sky-env.ppm" and the
//   lens-flare images (see sky.cpp); a track whose sun the default sky does not show has
//   faces of its own in its folder, named by its "lighting".
// - the bike, wheel, riding-gear and helmet textures with their skin variants and plate
//   colours, and the normal and specular maps the shaders light them with (see skins.cpp).
// - the statue textures with their normal and specular maps, the roost particle and the
//   decal images (see tiles.cpp).
// - the crf450 family's engine sound: "crf450.braap", its SOUNDTABLE and raw samples
//   (see sounds.cpp).
// - the points series "sprint.series" and "championship.series" (see series.cpp).
// - the HUD pictures "tach.png", "shifter.png", "pitboard.png" and "title.ppm" (see hud.cpp).
//
// The output is byte-identical on every machine for the same sources, because
// the expected digest of the archive's first MiB is compiled into the program:
// every random choice comes from a fixed-seed generator of our own; numbers are
// written by our own formatter, never through the locale; heights are built in
// double precision from polynomials, square roots and floors (no
// transcendental libm calls) and quantised to 16 bits; members are written in
// a fixed order; gzip members carry no name and a zero time stamp, and are
// compressed by zlib at level 9 with fixed window and memory settings.
#include "tools/databuild/databuild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: kestrel_databuild OUTPUT_FOLDER\n");
        return 2;
    }
    std::vector<Member> members;
    shapes_build(&members);
    models_build(&members);
    track_build_rabbithill(&members);
    track_build_testflat(&members);
    fonts_build(&members);
    tiles_build(&members);
    scenery_images_build(&members);
    sky_build(&members);
    skins_build(&members);
    sounds_build(&members);
    series_build(&members);
    hud_build(&members);
    Bytes archive = archive_bytes(members);

    // Written under a name of this process and renamed, so an interrupted
    // build never leaves a truncated archive behind, and two builders started
    // at once (make may run this rule for two targets) never share a file.
    std::string path = std::string(argv[1]) + "/zzzz.qpk";
    std::string temp = path + "." + std::to_string((long)getpid()) + ".part";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "kestrel_databuild: can't write %s\n", temp.c_str());
        return 1;
    }
    bool ok = fwrite(archive.data(), 1, archive.size(), f) == archive.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "kestrel_databuild: can't write %s\n", path.c_str());
        remove(temp.c_str());
        return 1;
    }
    // The tracks' centre lines for the lines builder, beside the archive (not game data).
    std::string guides = std::string(argv[1]) + "/guides";
    mkdir(guides.c_str(), 0777);
    const struct {
        const char* name;
        void (*build)(std::vector<double>*);
    } tracks[] = {{"rabbithill", track_guide_rabbithill}, {"testflat", track_guide_testflat}};
    for (const auto& t : tracks) {
        std::vector<double> xz;
        t.build(&xz);
        std::string text;
        char line[64];
        for (size_t i = 0; i + 1 < xz.size(); i += 2) {
            snprintf(line, sizeof line, "%.4f %.4f\n", xz[i], xz[i + 1]);
            text += line;
        }
        std::string gpath = guides + "/" + t.name + ".guide";
        FILE* g = fopen(gpath.c_str(), "wb");
        if (!g || fwrite(text.data(), 1, text.size(), g) != text.size() || fclose(g) != 0) {
            fprintf(stderr, "kestrel_databuild: can't write %s\n", gpath.c_str());
            return 1;
        }
    }
    return 0;
}
