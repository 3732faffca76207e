// Feeds arbitrary relative paths (and scope patterns) to the file-system scope
// resolver over a small home folder full of awkward links, and aborts if it
// ever accepts a path that is not inside .korvane, whether judged by the
// path's own normal form or by where its links really lead.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/fs_scope.hpp"

namespace {

namespace fs = services::fs;
namespace stdfs = std::filesystem;

// A temporary home whose .korvane folder holds links that stay inside (inner, deep), links that
// leave it by relative or absolute targets (escape, outdir, up, abs, chain, sub/back), a self-loop
// and a dangling link; the scope allows .korvane and everything under it.
struct Fixture {
    std::string home, korvane, real_korvane;
    shell::PathScope scope;
    fs::VariableLookup vars;

    Fixture() {
        char pattern[] = "/tmp/korvane-fuzz-home-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        home = pattern;
        korvane = home + "/.korvane";
        stdfs::create_directories(korvane + "/sub/deeper");
        stdfs::create_directories(home + "/outside");
        std::ofstream(korvane + "/daemon_port") << "1";
        std::ofstream(home + "/secret") << "s";
        auto link = [&](const char* target, const std::string& at) { (void)::symlink(target, at.c_str()); };
        link("daemon_port", korvane + "/inner");
        link("sub/deeper", korvane + "/deep");
        link("../secret", korvane + "/escape");
        link("../outside", korvane + "/outdir");
        link("..", korvane + "/up");
        link("/etc", korvane + "/abs");
        link("loop", korvane + "/loop");
        link("sub/../../secret", korvane + "/chain");
        // Read from sub, two levels up is home; the link then enters .korvane, climbs out again
        // and ends at home/secret.
        link("../../.korvane/../secret", korvane + "/sub/back");
        link("../not-yet", korvane + "/dangling");
        // Real locations are compared with the canonical folder, because the temporary folder's
        // own path may pass through links.
        real_korvane = stdfs::canonical(korvane).string();
        scope.allow = {{{"path", "$HOME/.korvane"}}, {{"path", "$HOME/.korvane/**"}}};
        const std::string h = home;
        vars = [h](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return h;
            if (name == "ROOT") return std::string("/");
            return std::nullopt;
        };
    }
    ~Fixture() {
        std::error_code ignored;
        stdfs::remove_all(home, ignored);
    }
};

Fixture& fixture() {
    // Built once on first use and removed when the process exits normally.
    static Fixture f;
    return f;
}

[[noreturn]] void fail(const char* what, const std::string& input, const std::string& detail) {
    std::fprintf(stderr, "scope violation: %s\n  input: %s\n  detail: %s\n", what, input.c_str(), detail.c_str());
    std::abort();
}

// The added slash keeps a sibling such as /h/.korvane-x from counting as inside /h/.korvane.
bool inside(const std::string& path, const std::string& folder) {
    return path == folder || path.starts_with(folder + "/");
}

// Where a path really leads: the deepest existing ancestor resolved by the
// system's realpath, the rest appended.
std::string real_location(const std::string& path) {
    // For /h/.korvane/new/f where new does not exist, f and then new move into rest until
    // /h/.korvane resolves, giving its real path plus new/f; if even the root fails, the path
    // comes back as given.
    stdfs::path p(path), rest;
    while (true) {
        std::error_code error;
        auto real = stdfs::canonical(p, error);
        if (!error) return (rest.empty() ? real : real / rest).lexically_normal().string();
        if (p == p.root_path()) return path;
        rest = rest.empty() ? p.filename() : p.filename() / rest;
        p = p.parent_path();
    }
}

void check_path(const std::string& input) {
    const Fixture& f = fixture();
    const fs::CompiledScope scope({&f.scope}, f.vars);
    auto result = fs::resolve_in_scope(scope, f.home, input);
    if (!result) {
        // The only refusal allowed is forbidden path: followed by the input.
        if (result.error() != "forbidden path: " + input) fail("unexpected refusal text", input, result.error());
        return;
    }
    if (input.find('\0') != std::string::npos) fail("accepted a NUL byte", input, result->resolved);
    if (!input.empty() && input.front() == '/') fail("accepted an absolute path", input, result->resolved);

    // Judged without following links: home joined with the input and normalised, with trailing
    // slashes dropped so sub/ compares as .../sub.
    std::string lexical = (stdfs::path(f.home) / input).lexically_normal().string();
    while (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
    if (!inside(lexical, f.korvane)) fail("normal form outside .korvane", input, lexical);

    const std::string real = real_location(result->resolved);
    // A resolved path that real_location would still change contains a link.
    if (real != result->resolved) fail("resolved path still holds links", input, result->resolved + " -> " + real);
    if (!inside(real, f.real_korvane)) fail("resolved path outside .korvane", input, real);

    // The parent of the unfollowed form must really lie inside .korvane, unless that form is
    // .korvane itself.
    const std::string entry_parent = real_location(stdfs::path(result->unfollowed).parent_path().string());
    if (result->unfollowed != f.korvane && !inside(entry_parent, f.real_korvane))
        fail("entry outside .korvane", input, result->unfollowed);
}

// Any pattern that parses must have a root already in normal form and must start with one of the
// two variables the lookup knows.
void check_pattern(const std::string& text) {
    auto pattern = fs::parse_pattern(text, fixture().vars);
    if (!pattern) return;
    auto normal = fs::normalise_absolute(pattern->root);
    if (!normal || *normal != pattern->root) fail("pattern root not in normal form", text, pattern->root);
    if (!text.starts_with("$HOME") && !text.starts_with("$ROOT")) fail("pattern with an unknown variable", text, pattern->root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A first byte divisible by 8, which is 32 of its 256 values, selects the pattern check; the
    // remaining bytes are the input.
    if (data[0] % 8 == 0)
        check_pattern(rest);
    else
        check_path(rest);
    return 0;
}
