# Compiles the page build into the program as a Brotli-compressed asset table.
#
#   include(cmake/asset-pack.cmake)
#   korvane_embed_page(<target> <page-dir> <output.cpp> [DEPENDS <page-build-stamp>...])
#
# <target> is a static library holding the generated table; linking it brings
# the AssetTable and the Brotli decoder along. Targets get ${KORVANE_WARNINGS}
# when it is set before the include.

include_guard(GLOBAL)

# Lets Ninja read the tool's depfile with paths relative to the build tree.
cmake_policy(SET CMP0116 NEW)

find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVANE_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
pkg_check_modules(KORVANE_BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
pkg_check_modules(KORVANE_GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)

get_filename_component(_korvane_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

add_library(korvane_assets_core STATIC "${_korvane_root}/shell/core/assets.cpp")
target_include_directories(korvane_assets_core PUBLIC "${_korvane_root}/shell/include")
target_compile_features(korvane_assets_core PUBLIC cxx_std_20)
target_link_libraries(korvane_assets_core PUBLIC PkgConfig::KORVANE_BROTLIDEC)

# The packer runs on the build machine; its logic sits in a library so the
# unit tests can drive it directly.
add_library(korvane_asset_pack_lib STATIC "${_korvane_root}/tools/asset-pack/pack.cpp")
target_include_directories(korvane_asset_pack_lib PUBLIC "${_korvane_root}/tools/asset-pack")
target_link_libraries(korvane_asset_pack_lib
    PUBLIC korvane_assets_core PkgConfig::KORVANE_BROTLIENC PkgConfig::KORVANE_GLIB)

add_executable(asset-pack "${_korvane_root}/tools/asset-pack/main.cpp")
target_link_libraries(asset-pack PRIVATE korvane_asset_pack_lib)

foreach(target korvane_assets_core korvane_asset_pack_lib asset-pack)
    target_compile_options(${target} PRIVATE ${KORVANE_WARNINGS})
endforeach()

function(korvane_embed_page TARGET_NAME PAGE_DIR OUTPUT_CPP)
    cmake_parse_arguments(PARSE_ARGV 3 ARG "" "" "DEPENDS")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "korvane_embed_page: unexpected arguments: ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    get_filename_component(page_dir "${PAGE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(output "${OUTPUT_CPP}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

    # The stamp covers a page build run by this build; the depfile, which
    # names every file and folder packed, covers any other change to them.
    add_custom_command(
        OUTPUT "${output}"
        COMMAND asset-pack --depfile "${output}.d" "${page_dir}" "${output}"
        DEPENDS asset-pack ${ARG_DEPENDS}
        DEPFILE "${output}.d"
        COMMENT "Packing ${page_dir} into the asset table"
        VERBATIM)

    add_library(${TARGET_NAME} STATIC "${output}")
    target_compile_options(${TARGET_NAME} PRIVATE ${KORVANE_WARNINGS})
    target_link_libraries(${TARGET_NAME} PUBLIC korvane_assets_core)
endfunction()
