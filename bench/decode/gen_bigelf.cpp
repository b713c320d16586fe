// Writes the C sources of a large firmware-like program: many small functions in several files,
// each calling inline helpers of a shared header, so that its DWARF holds line tables, scopes
// and inlined calls in the proportions of real code. Usage: gen_bigelf DIR FILES FUNCTIONS
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: gen_bigelf DIR FILES FUNCTIONS_PER_FILE\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int files = std::atoi(argv[2]);
    const int functions = std::atoi(argv[3]);

    FILE *header = std::fopen((dir + "/helpers.h").c_str(), "w");
    if (!header)
        return 1;
    std::fprintf(header, "#pragma once\n#include <stdint.h>\n");
    for (int h = 0; h < 8; ++h) {
        std::fprintf(header,
                     "static inline __attribute__((always_inline)) uint32_t helper%d(uint32_t "
                     "v, uint32_t k)\n{\n    uint32_t r = v * %u + k;\n    if (r & 1)\n"
                     "        r ^= k << %d;\n    return r;\n}\n",
                     h,
                     2654435761u + h,
                     h + 1);
    }
    std::fclose(header);

    for (int f = 0; f < files; ++f) {
        FILE *out = std::fopen((dir + "/part" + std::to_string(f) + ".c").c_str(), "w");
        if (!out)
            return 1;
        std::fprintf(out, "#include \"helpers.h\"\n\nstruct Sample%d { uint32_t a, b; };\n\n", f);
        for (int i = 0; i < functions; ++i) {
            std::fprintf(out,
                         "__attribute__((noinline)) uint32_t part%d_fn%d(uint32_t x, "
                         "struct Sample%d *s)\n{\n    uint32_t acc = helper%d(x, %d);\n"
                         "    for (uint32_t i = 0; i < (x & 7); ++i) {\n"
                         "        uint32_t t = helper%d(acc, i);\n        acc += t ^ s->a;\n"
                         "    }\n    s->b = acc;\n    return acc + %d;\n}\n\n",
                         f,
                         i,
                         f,
                         i % 8,
                         i,
                         (i + 3) % 8,
                         i);
        }
        if (f == 0)
            std::fprintf(out,
                         "int main(void)\n{\n    struct Sample0 s = {1, 2};\n"
                         "    return (int)part0_fn0(3, &s);\n}\n");
        std::fclose(out);
    }
    return 0;
}
