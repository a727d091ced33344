// vrel-make-bombs DIR: writes every bomb of the unit tests into DIR and lists
// "file<TAB>exit status vrelprint should give<TAB>what" on stdout, for bench/resource-caps.sh.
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
        // Refused: the file does not open, as a damaged one (7); a blank page among others:
        // printed with blanks (3); a file of one page that cannot be drawn is not printed (1).
        int exitStatus = bomb.outcome == bombs::Outcome_Prints      ? 0
                         : bomb.outcome == bombs::Outcome_Refused   ? 7
                         : bomb.pages > 1                           ? 3
                                                                    : 1;
        std::printf("%s\t%d\t%s\n", bomb.name, exitStatus, bomb.what);
    }
    return 0;
}
