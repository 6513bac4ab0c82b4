// One save in a process of its own, for the tests that stop it at a chosen
// call: save_card <path> <bytes> <named|unnamed>. Exits 0 when the save
// reports success, 1 with the error on standard error when it fails.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/plugins/whole_write.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: save_card <path> <bytes> <named|unnamed>\n");
        return 2;
    }
    const std::vector<std::uint8_t> data(std::strtoul(argv[2], nullptr, 10), 'n');
    lb::fw::testing::TestWrite seams;
    seams.temporary_prefix = ".lumetta-";
    seams.named_temporary_only = std::string(argv[3]) == "named";
    const auto saved = lb::fw::testing::write_whole_file(argv[1], data, {}, seams);
    if (saved) return 0;
    std::fprintf(stderr, "%s\n", saved.error().message.c_str());
    return 1;
}
