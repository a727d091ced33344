// vrel-make-bombs DIR: writes every bomb of the unit tests into DIR and lists "file<TAB>what"
// on stdout, for bench/resource-caps.sh.
#include <cstdio>
#include <fstream>
#include <string>

#include "BombFixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vrel-make-bombs DIR\n");
        return 2;
    }
    for (const bombs::Bomb& bomb : bombs::AllBombs()) {
        std::string path = std::string(argv[1]) + "/" + bomb.name;
        std::ofstream out(path, std::ios::binary);
        out.write(bomb.bytes.data(), (std::streamsize)bomb.bytes.size());
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\t%s\n", bomb.name, bomb.what);
    }
    return 0;
}
