// velkor-make-dump FOLDER: writes a complete synthetic game dump (default.xex,
// default.rcf with our own menu art, the game fonts and a small text bible,
// english.rcf, sound1.rcf, sound2.rcf and shaders/) for demonstrations and
// end-to-end tests.
#include "tests/support/font_fixture.h"
#include "tests/support/synthetic_dump.h"
#include "tools/tool_usage.h"

#include <algorithm>
#include <filesystem>

#include <cstdio>
#include <string>

namespace {

constexpr const char PROGRAM[] = "velkor-make-dump";

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s FOLDER\n"
                 "Writes a synthetic game dump into FOLDER: default.xex, default.rcf with our own\n"
                 "menu art and the game fonts, english.rcf, sound1.rcf, sound2.rcf and shaders/.\n"
                 "\n"
                 "  -h, --help   show this help and exit\n"
                 "\n"
                 "Exit status: 0 written, 1 something could not be written, 2 usage error.\n",
                 PROGRAM);
}

int Usage(const std::string& problem) { return tools::UsageError(PROGRAM, problem); }

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            PrintUsage(stdout);
            return 0;
        }
    }
    if (argc < 2) return Usage("no folder given");
    if (argc > 2) return Usage(std::string("one folder only: ") + argv[2]);
    if (argv[1][0] == '-' && argv[1][1] == '-') return Usage(std::string("unknown option ") + argv[1]);
    std::string error;
    if (!testsupport::WriteSyntheticDump(argv[1], error)) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return 1;
    }
    // The persistent package carries the game's two bitmap fonts, rendered by
    // the font fixture; default.rcf is written again with them.
    if (!testsupport::WriteDefaultRcf(argv[1], testsupport::GameFontsIn::Both, error)) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return 1;
    }
    std::printf("synthetic dump written to %s\n", argv[1]);
    return 0;
}
