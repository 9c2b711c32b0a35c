// Placeholder game data builder: an empty base archive.
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: kestrel_databuild OUTPUT_FOLDER\n");
        return 2;
    }
    std::string path = std::string(argv[1]) + "/zzzz.qpk";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 1;
    fputs("-\n", f);
    return fclose(f) == 0 ? 0 : 1;
}
