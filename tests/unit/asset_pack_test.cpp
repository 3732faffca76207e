/*
 * Tests the build-time asset packer and the shell side that reads its output. Small checks cover
 * the SHA-256 source strings, pulling inline scripts out of HTML, reading a Brotli stream's window
 * size, strict decompression and AssetTable's sorted key lookup. The folder tests write a fixture
 * page build into a temporary directory, then read, pack and verify it, or run the tool end to end
 * and inspect the generated source and depfile. The last tests check the asset table and script
 * hashes linked into this test program itself.
 */
#include "pack.hpp"
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using asset_pack::PackedTable;

// Owns one new folder under the system temporary directory and deletes it, with everything in it,
// on destruction; copying is deleted so no two objects remove the same folder.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "asset-pack-test-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the string's own buffer, which is why the name is read
        // back from pattern afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Both steps report errors through ec, so the destructor never throws, even when the
        // folder is already gone.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // ASSERT in a helper that returns void ends only this helper, not the calling test; the
    // failure is still recorded.
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened yields an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The span views v's storage and stays valid only while v lives unchanged.
std::span<const std::uint8_t> bytes_of(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

// ---- the fixture page build ------------------------------------------------

const std::string boot_script = "\n\t\t\t{\n\t\t\t\tconst element = document.currentScript.parentElement;\n"
                                "\t\t\t\timport(\"/_app/immutable/entry/start.js\").then((kit) => kit.start(element));\n"
                                "\t\t\t}\n\t\t";

// The page has one external module script, which carries src and so is not hashed, and one inline
// script whose text is exactly script; that is why index.html lists only
// sha256_source(boot_script).
std::string index_html(std::string_view script) {
    return "<!doctype html>\n<html lang=\"en\">\n\t<head>\n"
           "\t\t<script src=\"/_app/immutable/entry/start.js\" type=\"module\"></script>\n"
           "\t</head>\n\t<body>\n\t\t<div style=\"display: contents\">\n\t\t\t<script>" +
           std::string(script) + "</script>\n\t\t</div>\n\t</body>\n</html>\n";
}

// Quotes, a backslash, spaces, bytes above 0x7f and a ?\? pair written so the compiler reads no
// trigraph; the name tests escaping in the generated source and the depfile.
const std::string odd_name = "odd \"name\" \\ ?\?=x \xc3\xa9.js";

// Files of the fixture by path relative to the page build folder.
const std::vector<std::pair<std::string, std::string>> fixture_files = {
    {"index.html", index_html(boot_script)},
    {"robots.txt", "# allow crawling everything by default\nUser-agent: *\nDisallow:\n"},
    {"empty.txt", ""},
    {"_app/env.js", "export const env={}"},
    {"_app/immutable/entry/start.js", "export function start(target) { target.textContent = 'x'; }\n"},
    {"_app/immutable/chunks/one.js", "export const same = 1;\n"},
    {"_app/immutable/chunks/two.js", "export const same = 1;\n"},  // same bytes as one.js
    {"_app/immutable/chunks/" + odd_name, "export const odd = true;\n"},
    {"docs/deeper/help.html", "<p>help</p><script>one()</script>\n<script type=\"module\">two()</script>\n"},
    {"docs/plain.html", "<p>no scripts</p>\n"},
};

// Writes every fixture file and creates parent folders as needed.
void make_fixture(const fs::path& dir) {
    for (const auto& [path, bytes] : fixture_files) {
        write_file(dir / path, bytes);
    }
}

// Position of key in the packed table; it throws for an absent key so a damaged case fails loudly
// instead of indexing past the end.
std::size_t index_of(const PackedTable& table, std::string_view key) {
    const auto it = std::find_if(table.files.begin(), table.files.end(),
                                 [&](const asset_pack::PackedFile& f) { return f.key == key; });
    if (it == table.files.end()) {
        throw std::runtime_error("no key " + std::string(key));
    }
    return static_cast<std::size_t>(it - table.files.begin());
}

// Reads the string literals of a C++ source, resolving their escapes.
std::vector<std::string> string_literals(std::string_view source) {
    std::vector<std::string> literals;
    // Every double quote opens a literal that runs to the next unescaped quote; text between
    // literals is skipped.
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] != '"') {
            continue;
        }
        std::string text;
        for (++i; i < source.size() && source[i] != '"'; ++i) {
            const char c = source[i];
            // A raw line break means the scan lost track of quotes, so the test fails and the
            // literals found so far are returned.
            if (c == '\n') {
                ADD_FAILURE() << "line break inside a string literal";
                return literals;
            }
            if (c != '\\') {
                text.push_back(c);
                continue;
            }
            const char e = source[++i];
            // Octal takes at most three digits: \101 gives 65 and \0 gives 0.
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int k = 0; k < 2 && source[i + 1] >= '0' && source[i + 1] <= '7'; ++k) {
                    value = value * 8 + (source[++i] - '0');
                }
                text.push_back(static_cast<char>(value));
            } else if (e == 'x') {
                int value = 0;
                while (std::isxdigit(static_cast<unsigned char>(source[i + 1])) != 0) {
                    const char h = source[++i];
                    // OR-ing with 0x20 lowercases A to F, so B becomes b and counts as 11.
                    value = value * 16 + (std::isdigit(static_cast<unsigned char>(h)) != 0 ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                text.push_back(static_cast<char>(value));
            } else {
                // Simple escapes map by position between the two strings, n to a newline and t to
                // a tab; an unknown one fails the test and is kept as ?.
                static const std::string simple_in = "ntr\\\"'?abfv";
                static const std::string simple_out = "\n\t\r\\\"'?\a\b\f\v";
                const auto at = simple_in.find(e);
                EXPECT_NE(at, std::string::npos) << "unknown escape \\" << e;
                text.push_back(at == std::string::npos ? '?' : simple_out[at]);
            }
        }
        literals.push_back(text);
    }
    return literals;
}

// ---- hashing and scanning ----------------------------------------------------

TEST(Sha256Source, MatchesKnownDigests) {
    // Each expected value is 53 characters: a quote, sha256-, 44 base64 characters for the 32-byte
    // digest, and a closing quote; the million-byte input spans many hash blocks.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
        {"abc", "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
        {std::string(1000000, 'a'), "'sha256-zcduXJkU+5KBocfihNc+Z/GAmkiklyAOBG05zMcRLNA='"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(asset_pack::sha256_source(input), expected) << "input of " << input.size() << " bytes";
        EXPECT_EQ(expected.size(), 53U);
    }
}

TEST(InlineScripts, TakesTheTextOfEveryScriptWithoutSrc) {
    struct Case {
        const char* name;
        std::string html;
        std::vector<std::string> scripts;
    };
    // The cases show these rules: a src attribute in any case drops the script, a quoted > does
    // not end the tag, </script must be followed by a delimiter, comments and title or textarea
    // hide scripts, look-alike tag names are not scripts, and CR LF or a lone CR becomes LF.
    const std::vector<Case> cases = {
        {"whitespace kept", "<div><script>\n\t\tgo();\n\t</script></div>", {"\n\t\tgo();\n\t"}},
        {"src skipped", "<script src=\"/a.js\"></script><script>b()</script>", {"b()"}},
        {"src in any case, unquoted", "<script SRC=/a.js>ignored</script>", {}},
        {"other attributes kept", "<script type=\"module\" data-src=\"x\">m()</script>", {"m()"}},
        {"quoted '>' in an attribute", "<script data-x='a>b'>c()</script>", {"c()"}},
        {"tag names in any case", "<SCRIPT>up()</Script >", {"up()"}},
        {"end tag needs a delimiter", "<script>a('</scripts>')</script>", {"a('</scripts>')"}},
        {"empty script", "<script></script>", {""}},
        {"in document order", "<script>1</script><p><script>2</script>", {"1", "2"}},
        {"comment skipped", "<!-- <script>old()</script> --><script>new()</script>", {"new()"}},
        {"raw text skipped", "<title><script>t()</script></title><textarea><script>u()</script></textarea>", {}},
        {"not a script tag", "<scripts>x</scripts><noscript-like>", {}},
        {"CR LF read as LF", "<script>\r\na();\rb();\r\n</script>", {"\na();\nb();\n"}},
        {"document without scripts", "<!doctype html><p>plain</p>", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asset_pack::inline_scripts(c.html), c.scripts) << c.name;
    }
}

TEST(InlineScripts, RejectsAScriptThatNeverEnds) {
    // An unterminated script throws PackError instead of returning partial text.
    EXPECT_THROW(asset_pack::inline_scripts("<script>go();</scrip"), asset_pack::PackError);
}

// ---- Brotli streams ------------------------------------------------------------

TEST(StreamWindowBits, ReadsTheHeaderCodes) {
    // Each header maps to the window size in bits it encodes; 0 is the answer when no size can be
    // read, as for the empty input.
    const std::vector<std::pair<std::vector<std::uint8_t>, int>> cases = {
        {{0x00}, 16}, {{0x01}, 17}, {{0x03}, 18}, {{0x0b}, 22}, {{0x0f}, 24},
        {{0x21}, 10}, {{0x71}, 15}, {{0x11}, 0},  {{}, 0},
    };
    for (const auto& [header, bits] : cases) {
        EXPECT_EQ(asset_pack::stream_window_bits(bytes_of(header)), bits) << "header byte count " << header.size();
    }
}

// A fixed-seed linear congruential sequence using the top byte of each state, so every run
// compresses the same bytes and failures repeat.
std::string pseudo_random(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : out) {
        state = state * 1103515245U + 12345U;
        c = static_cast<char>(state >> 24U);
    }
    return out;
}

// Every stream the packer writes reports a 22-bit window whatever the input size, from empty to 8
// << 20 = 8388608 zero bytes, and must decode to exactly its input.
TEST(Decompress, RoundTripsWhatThePackerStores) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"one byte", "a"},
        {"text", [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) {
                 s += "line " + std::to_string(i) + "\n";
             }
             return s;
         }()},
        {"incompressible", pseudo_random(300000)},
        {"expands a thousandfold", std::string(8 << 20, '\0')},
    };
    for (const auto& [name, input] : cases) {
        const std::vector<std::uint8_t> stream = asset_pack::compress(input, "/file.bin");
        EXPECT_EQ(asset_pack::stream_window_bits(bytes_of(stream)), 22) << name;
        const std::optional<std::string> decoded = shell::decompress(bytes_of(stream));
        ASSERT_TRUE(decoded.has_value()) << name;
        EXPECT_TRUE(*decoded == input) << name << ": decoded " << decoded->size() << " of " << input.size() << " bytes";
    }
}

TEST(Decompress, RejectsDamagedStreams) {
    const std::string text = pseudo_random(2000) + std::string(3000, 'x');
    const std::vector<std::uint8_t> good = asset_pack::compress(text, "/a.txt");
    ASSERT_TRUE(shell::decompress(bytes_of(good)).has_value());

    // Every proper prefix, from 0 bytes up to one short of the whole, must be refused: a stream
    // counts only when complete.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        const std::span<const std::uint8_t> truncated(good.data(), cut);
        EXPECT_FALSE(shell::decompress(truncated).has_value()) << "truncated to " << cut << " bytes";
    }

    const std::vector<std::uint8_t> second = asset_pack::compress("more", "/b.txt");
    // Anything after a complete stream, even one zero byte or a second valid stream, makes the
    // whole input invalid.
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> damaged = {
        {"trailing zero byte", [&] { auto s = good; s.push_back(0); return s; }()},
        {"trailing garbage", [&] { auto s = good; s.insert(s.end(), {'j', 'u', 'n', 'k'}); return s; }()},
        {"second stream after the first", [&] { auto s = good; s.insert(s.end(), second.begin(), second.end()); return s; }()},
        {"not Brotli at all", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& [name, stream] : damaged) {
        EXPECT_FALSE(shell::decompress(bytes_of(stream)).has_value()) << name;
    }
}

// ---- AssetTable --------------------------------------------------------------

TEST(AssetTable, FindsExactKeysOnly) {
    // Three separate arrays, so comparing addresses shows that get returns a view of the entry's
    // own bytes, not a copy.
    static constexpr std::uint8_t a[] = {1};
    static constexpr std::uint8_t b[] = {2};
    static constexpr std::uint8_t c[] = {3};
    const shell::AssetEntry entries[] = {
        {"/_app/env.js", a},
        {"/index.html", b},
        {"/index.html.map", c},
    };
    const shell::AssetTable table{entries};
    // Only exact keys match: other letter case, a missing leading slash, a prefix, a longer key, a
    // trailing slash, the root and the empty key all fail.
    const std::vector<std::pair<std::string_view, const std::uint8_t*>> cases = {
        {"/_app/env.js", a},     {"/index.html", b},    {"/index.html.map", c}, {"/INDEX.HTML", nullptr},
        {"index.html", nullptr}, {"/index.htm", nullptr}, {"/", nullptr},         {"", nullptr},
        {"/zz", nullptr},        {"/_app/env.js/", nullptr},
    };
    for (const auto& [key, data] : cases) {
        const auto found = table.get(key);
        EXPECT_EQ(found.has_value(), data != nullptr) << key;
        EXPECT_EQ(table.contains(key), data != nullptr) << key;
        if (found && data != nullptr) {
            EXPECT_EQ(found->data(), data) << key;
            EXPECT_EQ(found->size(), 1U) << key;
        }
    }
    // A default-constructed table finds nothing.
    EXPECT_FALSE(shell::AssetTable{}.get("/index.html").has_value());
}

// Keys must be strictly increasing, so both out-of-order keys and repeated keys make the
// constructor throw invalid_argument.
TEST(AssetTable, RefusesUnsortedOrRepeatedKeys) {
    static constexpr std::uint8_t x[] = {0};
    const shell::AssetEntry unsorted[] = {{"/b", x}, {"/a", x}};
    const shell::AssetEntry repeated[] = {{"/a", x}, {"/a", x}};
    EXPECT_THROW(shell::AssetTable{unsorted}, std::invalid_argument);
    EXPECT_THROW(shell::AssetTable{repeated}, std::invalid_argument);
}

// ---- reading the page build --------------------------------------------------------

std::vector<std::string> keys_of(const asset_pack::PageBuild& build) {
    std::vector<std::string> keys;
    for (const auto& f : build.files) {
        keys.push_back(f.key);
    }
    return keys;
}

TEST(ReadPageBuild, TakesEveryFileKeyedBySlashPathInKeyOrder) {
    TempDir dir;
    make_fixture(dir.path());
    const asset_pack::PageBuild build = asset_pack::read_page_build(dir.path());

    std::vector<std::string> expected;
    for (const auto& [path, bytes] : fixture_files) {
        expected.push_back("/" + path);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys_of(build), expected);
    for (const auto& [path, bytes] : fixture_files) {
        const auto it = std::find_if(build.files.begin(), build.files.end(),
                                     [&](const auto& f) { return f.key == "/" + path; });
        ASSERT_NE(it, build.files.end());
        EXPECT_EQ(it->bytes, bytes) << path;
    }
    // Inputs list folders as well as files, empty files included, so the depfile can name every
    // nested folder.
    const std::set<fs::path> inputs(build.inputs.begin(), build.inputs.end());
    EXPECT_TRUE(inputs.contains(dir.path() / "docs/deeper")) << "nested folders feed the depfile";
    EXPECT_TRUE(inputs.contains(dir.path() / "empty.txt"));
}

// Links that stay inside are followed and stored under their own keys, so here one file's bytes
// appear three times.
TEST(ReadPageBuild, FollowsSymlinksThatStayInside) {
    TempDir dir;
    write_file(dir.path() / "real/a.js", "a();");
    fs::create_symlink("real/a.js", dir.path() / "alias.js");
    fs::create_directory_symlink("real", dir.path() / "linked");
    const asset_pack::PageBuild build = asset_pack::read_page_build(dir.path());
    EXPECT_EQ(keys_of(build), (std::vector<std::string>{"/alias.js", "/linked/a.js", "/real/a.js"}));
    for (const auto& f : build.files) {
        EXPECT_EQ(f.bytes, "a();") << f.key;
    }
}

TEST(ReadPageBuild, RejectsWhatCannotBePackedSafely) {
    TempDir outside;
    write_file(outside.path() / "secret.txt", "secret");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        std::string message;
    };
    // Each case starts from a valid folder holding index.html and sub/, adds one problem, and must
    // throw PackError with the given words; sub/loop, for example, points back at the build folder
    // itself.
    const std::vector<Case> cases = {
        {"file symlink leaving the folder",
         [&](const fs::path& d) { fs::create_symlink(outside.path() / "secret.txt", d / "leak.txt"); },
         "outside the page build folder"},
        {"folder symlink leaving the folder",
         [&](const fs::path& d) { fs::create_directory_symlink(outside.path(), d / "up"); },
         "outside the page build folder"},
        {"relative symlink climbing out",
         [&](const fs::path& d) {
             fs::create_directories(d / "sub");
             // Both temporary folders share the system temporary directory, so two levels up from
             // sub reach it, and the path then enters outside's folder by name.
             fs::create_symlink("../../" + outside.path().filename().string() + "/secret.txt", d / "sub/x.txt");
         },
         "outside the page build folder"},
        {"dangling symlink", [](const fs::path& d) { fs::create_symlink("missing.js", d / "gone.js"); }, "broken symlink"},
        {"symlink loop", [](const fs::path& d) { fs::create_directory_symlink("..", d / "sub/loop"); },
         "links back to a folder"},
        {"named pipe", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0); },
         "neither a regular file nor a folder"},
        {"line break in a name", [](const fs::path& d) { write_file(d / "bad\nname.js", "x"); }, "control character"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.path() / "index.html", "<p>ok</p>");
        fs::create_directories(dir.path() / "sub");
        c.arrange(dir.path());
        try {
            asset_pack::read_page_build(dir.path());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const asset_pack::PackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }

    // An empty folder is refused, and so is a missing one.
    TempDir empty;
    EXPECT_THROW(asset_pack::read_page_build(empty.path()), asset_pack::PackError);
    EXPECT_THROW(asset_pack::read_page_build(empty.path() / "missing"), asset_pack::PackError);
}

TEST(ReadPageBuild, RejectsAnUnreadableFile) {
    // Root ignores file modes, so the unreadable case cannot happen there.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files regardless of their mode";
    }
    TempDir dir;
    write_file(dir.path() / "locked.js", "x");
    // With no permission bits the file cannot be opened, and the reader must report that as
    // PackError.
    fs::permissions(dir.path() / "locked.js", fs::perms::none);
    EXPECT_THROW(asset_pack::read_page_build(dir.path()), asset_pack::PackError);
}

// ---- packing and the build-time check --------------------------------------------

TEST(Pack, StoresEveryFileAndHashesItsScripts) {
    TempDir dir;
    make_fixture(dir.path());
    const PackedTable table = asset_pack::pack(asset_pack::read_page_build(dir.path()));

    ASSERT_EQ(table.files.size(), fixture_files.size());
    // Every file, empty ones included, is stored as a stream with a 22-bit window that decodes to
    // its bytes.
    for (const auto& [path, bytes] : fixture_files) {
        const auto& stored = table.files[index_of(table, "/" + path)];
        EXPECT_EQ(asset_pack::stream_window_bits(bytes_of(stored.stream)), 22) << path;
        EXPECT_EQ(shell::decompress(bytes_of(stored.stream)), bytes) << path;
    }

    // There are five .js files but only four distinct contents, so four hashes; equal sizes of the
    // list and the set show that none is repeated.
    std::set<std::string> expected_scripts;
    for (const auto& [path, bytes] : fixture_files) {
        if (path.ends_with(".js")) {
            expected_scripts.insert(asset_pack::sha256_source(bytes));
        }
    }
    EXPECT_EQ(expected_scripts.size(), 4U) << "one.js and two.js share their bytes";
    EXPECT_EQ(std::set<std::string>(table.script_hashes.begin(), table.script_hashes.end()), expected_scripts);
    EXPECT_EQ(table.script_hashes.size(), expected_scripts.size());

    // Every .html page gets an entry, even one without scripts, listing its inline script hashes
    // in document order; index.html's external module script is not among them, while help.html's
    // inline type=module script is.
    const std::map<std::string, std::vector<std::string>> expected_pages = {
        {"/index.html", {asset_pack::sha256_source(boot_script)}},
        {"/docs/deeper/help.html", {asset_pack::sha256_source("one()"), asset_pack::sha256_source("two()")}},
        {"/docs/plain.html", {}},
    };
    EXPECT_EQ(table.page_script_hashes, expected_pages);

    // The untouched table must pass the same check that each damage case below must fail.
    EXPECT_NO_THROW(asset_pack::verify(dir.path(), table));
}

std::vector<std::uint8_t> compress_with_window(std::string_view bytes, int lgwin) {
    // The buffer holds the encoder's worst case plus slack; size goes in as the capacity and comes
    // back as the bytes written, which resize then keeps. Quality is 11 and the window is the
    // caller's.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, lgwin, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
    out.resize(size);
    return out;
}

TEST(Verify, FailsWhenTheTableDoesNotMatchThePageBuild) {
    const std::string edited_boot = boot_script + "alert(1);\n";
    struct Case {
        const char* name;
        std::function<void(PackedTable&, const fs::path&)> damage;
        std::string message;
    };
    // Each case packs a fresh fixture, damages the table or the folder in one way, and expects
    // verify to throw with the given text; the second case refreshes the stored stream so that
    // only the stale inline hash, numbered from 1, is left to catch.
    const std::vector<Case> cases = {
        {"inline script edited after packing",
         [&](PackedTable&, const fs::path& d) { write_file(d / "index.html", index_html(edited_boot)); },
         "/index.html: stored stream differs from the file"},
        {"page restored with an edited inline script, its hash stale",
         [&](PackedTable& t, const fs::path& d) {
             write_file(d / "index.html", index_html(edited_boot));
             t.files[index_of(t, "/index.html")].stream = asset_pack::compress(index_html(edited_boot), "/index.html");
         },
         "/index.html: inline script 1 hashes to " + asset_pack::sha256_source(edited_boot)},
        {"inline script not listed",
         [](PackedTable& t, const fs::path&) { t.page_script_hashes["/docs/deeper/help.html"].pop_back(); },
         "/docs/deeper/help.html: page has 2 inline scripts, but 1 hashes are listed"},
        {"page without an entry", [](PackedTable& t, const fs::path&) { t.page_script_hashes.erase("/docs/plain.html"); },
         "/docs/plain.html: page has no entry"},
        {"entry for a page that is not stored",
         [](PackedTable& t, const fs::path&) { t.page_script_hashes["/gone.html"] = {}; }, "/gone.html: listed"},
        {"script hash missing",
         [](PackedTable& t, const fs::path&) {
             std::erase(t.script_hashes, asset_pack::sha256_source("export const env={}"));
         },
         "/_app/env.js: script's hash"},
        {"script hash listed twice",
         [](PackedTable& t, const fs::path&) { t.script_hashes.push_back(t.script_hashes.front()); }, "listed twice"},
        {"hash of no script", [](PackedTable& t, const fs::path&) { t.script_hashes.push_back(asset_pack::sha256_source("x")); },
         "belongs to no stored script"},
        {"stream with a trailing byte",
         [](PackedTable& t, const fs::path&) { t.files[index_of(t, "/robots.txt")].stream.push_back(0); },
         "/robots.txt: stored stream does not decode"},
        {"truncated stream",
         [](PackedTable& t, const fs::path&) { t.files[index_of(t, "/_app/env.js")].stream.pop_back(); },
         "/_app/env.js: stored stream does not decode"},
        {"stream with a small window",
         [](PackedTable& t, const fs::path&) {
             // fixture_files[1] is robots.txt, whose stream, recompressed with a 16-bit window,
             // must be refused for its window size.
             t.files[index_of(t, "/robots.txt")].stream = compress_with_window(fixture_files[1].second, 16);
         },
         "/robots.txt: stream is not written with a 22-bit window"},
        {"file added after packing", [](PackedTable&, const fs::path& d) { write_file(d / "late.js", "late()"); },
         "/late.js: in the page build, but not stored"},
        {"file removed after packing", [](PackedTable&, const fs::path& d) { fs::remove(d / "empty.txt"); },
         "/empty.txt: stored, but no longer in the page build"},
        {"keys out of order", [](PackedTable& t, const fs::path&) { std::swap(t.files[0], t.files[1]); },
         "not strictly sorted"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_fixture(dir.path());
        PackedTable table = asset_pack::pack(asset_pack::read_page_build(dir.path()));
        c.damage(table, dir.path());
        try {
            asset_pack::verify(dir.path(), table);
            ADD_FAILURE() << c.name << ": passed";
        } catch (const asset_pack::PackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ":\n" << e.what();
        }
    }
}

// ---- the tool ----------------------------------------------------------------------

int run_tool(const std::vector<std::string>& args, std::string& err) {
    // The views borrow from args, which outlives the call.
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out;
    // Everything the tool prints goes to out, and its status is returned unchanged.
    const int status = asset_pack::run(views, out);
    err = out.str();
    return status;
}

// Sorted names let a test check that no leftover files sit beside the output.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Run, WritesTheTableSourceAndItsDepfile) {
    TempDir page;
    TempDir out;
    make_fixture(page.path());
    const fs::path source = out.path() / "gen/page_assets.cpp";
    const fs::path depfile = out.path() / "gen/page_assets.cpp.d";
    std::string err;
    // The depfile option comes first, then the page build folder and the source to write; the gen
    // folder does not exist beforehand.
    ASSERT_EQ(run_tool({"--depfile", depfile.string(), page.path().string(), source.string()}, err), 0) << err;
    EXPECT_EQ(err, "");
    // Only the source and its depfile may be in gen, so no temporary or partial file is left
    // behind.
    EXPECT_EQ(names_in(out.path() / "gen"), (std::vector<std::string>{"page_assets.cpp", "page_assets.cpp.d"}));

    const std::string text = read_file(source);
    // Keys and the boot script hash are read back from the generated source's string literals, so
    // odd_name's escaping is tested by whether its key survives.
    const std::vector<std::string> literals = string_literals(text);
    const std::set<std::string> found(literals.begin(), literals.end());
    for (const auto& [path, bytes] : fixture_files) {
        EXPECT_TRUE(found.contains("/" + path)) << "key /" << path << " not read back from the source";
    }
    EXPECT_TRUE(found.contains(asset_pack::sha256_source(boot_script)));
    EXPECT_EQ(fs::status(source).permissions() & fs::perms::others_read, fs::perms::others_read);

    const std::string deps = read_file(depfile);
    // A Make-style rule: the generated source, a colon, then the inputs, folders among them.
    EXPECT_TRUE(deps.starts_with(source.string() + ":")) << deps;
    EXPECT_NE(deps.find((page.path() / "docs/deeper/help.html").string()), std::string::npos) << deps;
    EXPECT_NE(deps.find((page.path() / "docs/deeper").string() + " "), std::string::npos) << deps;
    // Each space gets a backslash and each backslash is doubled while quotes stay, so the name's
    // space, backslash, space run becomes backslash-space, two backslashes, backslash-space.
    EXPECT_NE(deps.find("odd\\ \"name\"\\ \\\\\\ ?\?=x\\ \xc3\xa9.js"), std::string::npos) << "spaces escaped:\n" << deps;
}

TEST(Run, FailsLoudlyAndKeepsThePreviousTable) {
    TempDir outside;
    write_file(outside.path() / "x.js", "x()");
    struct Case {
        const char* name;
        std::function<void(const fs::path& page)> arrange;
        std::function<std::vector<std::string>(const fs::path& page, const fs::path& output)> args;
        int status;
        std::string message;
    };
    const auto normal = [](const fs::path& page, const fs::path& output) {
        return std::vector<std::string>{page.string(), output.string()};
    };
    // Each case writes a previous table first, and failure must leave it byte for byte and add no
    // other file; status 1 marks a problem with the page build or the output path, and 2 a
    // command-line mistake.
    const std::vector<Case> cases = {
        {"symlink out of the page build",
         [&](const fs::path& p) { fs::create_symlink(outside.path() / "x.js", p / "_app/x.js"); }, normal, 1,
         "outside the page build folder"},
        {"script element never closed", [](const fs::path& p) { write_file(p / "broken.html", "<script>go()"); }, normal,
         1, "/broken.html: a script element has no </script>"},
        {"missing page build", [](const fs::path&) {},
         [](const fs::path& p, const fs::path& o) { return std::vector<std::string>{(p / "nope").string(), o.string()}; },
         1, "is not a folder"},
        {"output inside the page build", [](const fs::path&) {},
         [](const fs::path& p, const fs::path&) { return std::vector<std::string>{p.string(), (p / "t.cpp").string()}; }, 1,
         "lies inside the page build folder"},
        {"missing output argument", [](const fs::path&) {},
         [](const fs::path& p, const fs::path&) { return std::vector<std::string>{p.string()}; }, 2, "usage:"},
        {"unknown option", [](const fs::path&) {},
         [](const fs::path& p, const fs::path& o) { return std::vector<std::string>{"--fast", p.string(), o.string()}; },
         2, "unknown option --fast"},
    };
    for (const Case& c : cases) {
        TempDir page;
        TempDir out;
        make_fixture(page.path());
        c.arrange(page.path());
        const fs::path output = out.path() / "page_assets.cpp";
        write_file(output, "// previous table\n");
        std::string err;
        EXPECT_EQ(run_tool(c.args(page.path(), output), err), c.status) << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(read_file(output), "// previous table\n") << c.name;
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"page_assets.cpp"}) << c.name;
    }
}

// ---- the table compiled into this program ----------------------------------------

TEST(EmbeddedAssets, EveryStoredStreamDecodes) {
    // The table linked into this test program must hold /index.html, and every entry must have a
    // key starting with a slash and a 22-bit stream that decodes.
    const shell::AssetTable& table = shell::embedded_assets();
    ASSERT_TRUE(table.contains("/index.html"));
    for (const shell::AssetEntry& entry : table.entries()) {
        EXPECT_EQ(asset_pack::stream_window_bits(entry.compressed), 22) << entry.key;
        EXPECT_TRUE(shell::decompress(entry.compressed).has_value()) << entry.key;
        EXPECT_TRUE(entry.key.starts_with("/")) << entry.key;
    }
}

TEST(EmbeddedAssets, EveryScriptHashIsListedExactlyOnce) {
    // Each distinct .js content must have its hash listed exactly once, and the list must be no
    // longer than the set of digests, so no hash belongs to no script.
    const shell::ScriptHashes& hashes = shell::embedded_script_hashes();
    std::set<std::string> digests;
    for (const shell::AssetEntry& entry : shell::embedded_assets().entries()) {
        if (!entry.key.ends_with(".js")) {
            continue;
        }
        const std::string hash = asset_pack::sha256_source(shell::decompress(entry.compressed).value_or(""));
        digests.insert(hash);
        const auto listed = std::count_if(hashes.script_hashes.begin(), hashes.script_hashes.end(),
                                          [&](const shell::HashSource& h) { return h.source == hash; });
        EXPECT_EQ(listed, 1) << entry.key;
    }
    EXPECT_FALSE(digests.empty());
    EXPECT_EQ(hashes.script_hashes.size(), digests.size()) << "hashes listed for no script";
    for (const shell::HashSource& h : hashes.script_hashes) {
        EXPECT_EQ(h.kind, shell::HashKind::script);
    }
}

TEST(EmbeddedAssets, IndexPageListsItsBootScriptHash) {
    const auto stored = shell::embedded_assets().get("/index.html");
    ASSERT_TRUE(stored.has_value());
    const std::string html = shell::decompress(*stored).value_or("");
    // The external script opens with <script src, so only the bare inline <script> tag matches; 8
    // is the length of <script>, so substr takes exactly the text between the tags.
    const std::size_t open = html.find("<script>");
    const std::size_t close = html.find("</script>", open);
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    // A second bare tag would mean the page no longer has a single boot script.
    ASSERT_EQ(html.find("<script>", close), std::string::npos) << "one boot script expected";
    const std::string boot = html.substr(open + 8, close - open - 8);

    const shell::ScriptHashes& hashes = shell::embedded_script_hashes();
    ASSERT_TRUE(hashes.page_script_hashes.contains("/index.html"));
    const std::vector<shell::HashSource>& listed = hashes.page_script_hashes.at("/index.html");
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].source, asset_pack::sha256_source(boot));
    EXPECT_EQ(listed[0].kind, shell::HashKind::script);
}

}  // namespace
