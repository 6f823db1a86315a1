// Writes the manual page of korvo-watermark (made from its usage text) to the file named.
#include "app/cli.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvo_make_manpage OUT.1\n");
        return 2;
    }
    const std::string Page = korvo::cli::ManualPage();
    std::ofstream Out(argv[1], std::ios::binary | std::ios::trunc);
    Out << Page;
    Out.close();
    if (!Out) {
        std::fprintf(stderr, "korvo_make_manpage: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
