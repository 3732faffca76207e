// What one answer of the custom scheme costs in our own code: resolving the
// path, decoding the stored Brotli stream and building the answer, for the
// largest script of the page build and for the page document with its policy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app_config/app_context.hpp"
#include "shell/assets.hpp"
#include "shell/serve.hpp"

namespace {

const shell::AppContext& context() {
    static const shell::AppContext c = app_config::create_app_context(shell::embedded_assets(), shell::embedded_script_hashes());
    return c;
}

std::string largest_script() {
    std::string key;
    std::size_t largest = 0;
    for (const auto& entry : shell::embedded_assets().entries()) {
        if (!entry.key.ends_with(".js")) continue;
        const auto body = shell::decompress(entry.compressed);
        if (body && body->size() > largest) {
            largest = body->size();
            key = std::string(entry.key);
        }
    }
    return key;
}

void serve(benchmark::State& state, const std::string& path) {
    const auto& c = context();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = shell::serve_asset(c, path);
        if (!answer) {
            state.SkipWithError(("nothing served for " + path).c_str());
            return;
        }
        bytes = answer->body.size();
        benchmark::DoNotOptimize(answer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(path + " (" + std::to_string(bytes) + " bytes)");
}

void BM_ServeLargestScript(benchmark::State& state) {
    static const std::string path = largest_script();
    serve(state, path);
}

void BM_ServePageDocument(benchmark::State& state) { serve(state, "/index.html"); }

// A deep route falls back to the page document after three misses.
void BM_ServeDeepRoute(benchmark::State& state) { serve(state, "/memories/mem_0123456789"); }

}  // namespace

BENCHMARK(BM_ServeLargestScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServePageDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeDeepRoute)->Unit(benchmark::kMicrosecond);

// --sizes: the stored table in figures, for the results table.
int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--sizes") {
        std::size_t stored = 0, raw = 0, files = 0;
        for (const auto& entry : shell::embedded_assets().entries()) {
            stored += entry.compressed.size();
            if (const auto body = shell::decompress(entry.compressed)) raw += body->size();
            ++files;
        }
        std::printf("{\"files\":%zu,\"stored\":%zu,\"raw\":%zu,\"largest_script\":\"%s\"}\n", files, stored, raw,
                    largest_script().c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
