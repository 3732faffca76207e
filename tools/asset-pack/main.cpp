// Build step: packs the page build into the C++ source of the embedded asset table.

#include "pack.hpp"

#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return asset_pack::run(args, std::cerr);
}
