/*
 * Checks the two helpers that turn a suggested download name into a file name.
 * sanitise_download_name folds a suggestion into a single plain entry of a folder.
 * choose_download_name runs the sanitised name past a caller-supplied taken predicate and adds a
 * numbered suffix until a free name turns up, or returns nothing. The predicate stands in for the
 * folder's contents, so the tests drive it with a set or a lambda.
 */
#include <gtest/gtest.h>

#include <set>

#include "../../shell/gtk/download_name.hpp"

namespace {

using shell::gtk::choose_download_name;
using shell::gtk::sanitise_download_name;

TEST(DownloadName, SanitisedToOneVisibleEntry) {
    struct Case {
        std::string suggested, name;
    };
    // Each pair is a suggestion and its expected result: separators and control bytes become
    // underscores, and leading dots and outer spaces are dropped. A name left empty becomes
    // download, and non-ASCII letters pass through.
    const Case cases[] = {
        {"korvane-report-soc2-2025-01-31.json", "korvane-report-soc2-2025-01-31.json"},
        {"../../.bashrc", "_.._.bashrc"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\\b.json", "a_b.json"},
        {".hidden", "hidden"},
        {"...", "download"},
        {" . .x ", "x"},
        {"", "download"},
        {std::string("a\0b\n.txt", 8), "a_b_.txt"},
        {"Grüße 報告.json", "Grüße 報告.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitise_download_name(c.suggested), c.name) << c.suggested;

    // Over-long names are cut to one file name, on a character boundary, with
    // the extension kept.
    std::string long_name;
    // 200 copies of a two-byte UTF-8 character make 400 bytes before the extension, well past the
    // 255-byte bound, so the cut must fall between characters and keep .json.
    for (int i = 0; i < 200; ++i) long_name += "é";
    const std::string cut = sanitise_download_name(long_name + ".json");
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with("é.json")) << cut;
}

TEST(DownloadName, NeverReusesATakenName) {
    std::set<std::string> folder = {"report.json", "report (1).json", "notes", "archive.tar.gz"};
    auto taken = [&folder](const std::string& name) { return folder.contains(name); };
    EXPECT_EQ(choose_download_name("fresh.json", taken), "fresh.json");
    // report.json and report (1).json are both taken, so the counter steps past 1 to 2.
    EXPECT_EQ(choose_download_name("report.json", taken), "report (2).json");
    EXPECT_EQ(choose_download_name("notes", taken), "notes (1)");
    // The number goes before the last extension only, so .tar stays part of the stem.
    EXPECT_EQ(choose_download_name("archive.tar.gz", taken), "archive.tar (1).gz");
    // The suggestion is sanitised before the clash check: ../report.json becomes _report.json,
    // which is free.
    EXPECT_EQ(choose_download_name("../report.json", taken), "_report.json");

    // Each choice, once saved, pushes the next one along.
    for (int i = 0; i < 3; ++i) folder.insert(*choose_download_name("report.json", taken));
    // The loop saved (2), (3) and (4), so the next free number is 5.
    EXPECT_EQ(choose_download_name("report.json", taken), "report (5).json");

    const std::string huge(300, 'r');
    // Every name without a parenthesis counts as taken, so the bare name is refused and the first
    // numbered one accepted; the 300-byte stem must shrink so " (1).json" still fits within 255
    // bytes.
    auto numbered = choose_download_name(huge + ".json", [](const std::string& n) { return n.find('(') == std::string::npos; });
    ASSERT_TRUE(numbered);
    EXPECT_LE(numbered->size(), 255u);
    EXPECT_TRUE(numbered->ends_with(" (1).json")) << *numbered;

    // When every candidate is taken, the helper returns an empty result.
    EXPECT_FALSE(choose_download_name("x", [](const std::string&) { return true; }));
}

}  // namespace
