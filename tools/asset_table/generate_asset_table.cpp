// lb-asset-table --page <folder> --output <file.cpp>
// Writes the compiled-in asset table for the page built into <folder>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tools/asset_table/table_builder.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "lb-asset-table: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path page, output;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--page") page = argv[i + 1];
        else if (flag == "--output") output = argv[i + 1];
        else return fail("unknown option " + std::string(flag));
    }
    if (page.empty() || output.empty() || argc % 2 == 0)
        return fail("usage: lb-asset-table --page <folder> --output <file.cpp>");

    auto files = lb::tools::read_folder(page);
    if (!files) return fail(files.error().message);
    auto ordered = lb::tools::order_page_files(std::move(files).value());
    if (!ordered) return fail(page.string() + ": " + ordered.error().message);
    // The script is the fourth entry.
    auto table = lb::tools::generate_table(ordered.value(), ordered.value()[3].key);
    if (!table) return fail(table.error().message);
    if (auto checked = lb::tools::verify_table(table.value(), ordered.value()); !checked)
        return fail("generated table failed its check: " + checked.error().message);

    // Written beside the target and renamed, so a failed run leaves no half file.
    const std::filesystem::path partial = output.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << lb::tools::emit_source(table.value());
        if (!out.flush()) return fail("cannot write " + partial.string());
    }
    std::error_code ec;
    std::filesystem::rename(partial, output, ec);
    if (ec) return fail("cannot write " + output.string() + ": " + ec.message());
    return 0;
}
