// The floor of the benchmarks: our own shell layer with no page application.
// One 1200 x 800 window, one web view, the custom scheme answering with a tiny
// page from memory (Brotli-compressed like the program's own files, so each
// request is decoded the same way). What the program costs beyond this is ours.
//
//   korvane-bench-floor [--composited] [plain|pulse|FILE.html]
//     plain  a still copy of the loading screen's tile and caption (default)
//     pulse  the same with the sidebar's 8 px engine dot and its soft pulse,
//            as the browser draws an endless CSS animation by itself
//     FILE   any other page, for trying things out
//   --composited  composites the page with OpenGL, as the test build does;
//            the program itself paints straight into the window

#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace {

constexpr const char* kHead = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>KORVANE floor</title><style>
html, body { margin: 0; height: 100%; background: #0a0c14; color: #4a5060; font: 14px system-ui, sans-serif; }
body { display: flex; flex-direction: column; align-items: center; justify-content: center; }
.tile { width: 56px; height: 56px; border-radius: 16px; background: linear-gradient(to bottom right, #4a90d9, #2e75b6); }
p { margin: 16px 0 0; }
.dot { position: fixed; left: 16px; top: 72px; width: 8px; height: 8px; border-radius: 50%; background: #3da55d;
       animation: pulseSoft 2s ease-in-out infinite; }
@keyframes pulseSoft { 0%, 100% { opacity: 1; } 50% { opacity: 0.6; } }
</style></head><body><div class="tile"></div><p>Loading KORVANE...</p>)";

std::string builtin_page(bool pulse) {
    return std::string(kHead) + (pulse ? "<span class=\"dot\"></span>" : "") + "</body></html>\n";
}

std::vector<std::uint8_t> brotli(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, 22, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
        std::fprintf(stderr, "korvane-bench-floor: cannot compress the page\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool composited = false;
    std::string which = "plain";
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--composited")
            composited = true;
        else
            which = argv[i];
    }
    std::string page;
    if (which == "plain" || which == "pulse") {
        page = builtin_page(which == "pulse");
    } else {
        std::ifstream in(which);
        if (!in) {
            std::fprintf(stderr, "korvane-bench-floor: cannot read %s\n", which.c_str());
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        page = text.str();
    }

    static const std::vector<std::uint8_t> stored = brotli(page);
    static const shell::AssetEntry entries[] = {{"/index.html", stored}};
    static const shell::AssetTable table{entries};
    static const shell::ScriptHashes hashes;

    shell::WindowSpec window;
    window.label = "main";
    window.url = "index.html";
    window.title = "KORVANE floor";
    window.width = 1200;
    window.height = 800;
    window.center = true;

    shell::AppContext context;
    context.product_name = "KORVANE floor";
    context.version = "1.0.0";
    context.identifier = "com.korvane.bench-floor";
    context.windows = {window};
    // Inline scripts are allowed so that a page given as a file can try things out.
    context.security.content_security_policy = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    context.assets = &table;
    context.script_hashes = &hashes;

    auto ran = shell::Builder::create_default()
                   .backend_options({.automation = false, .accelerated_compositing = composited})
                   .run(std::move(context), [](shell::AppHandle&, shell::RunEvent) {});
    if (!ran) {
        std::fprintf(stderr, "korvane-bench-floor: %s\n", ran.error().c_str());
        return 1;
    }
    return 0;
}
