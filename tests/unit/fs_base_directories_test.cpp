#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "services/base_directories.hpp"

namespace {

// The page and the shell number the folders alike: both come from this file.
TEST(BaseDirectories, NumberedAsThePageNumbersThem) {
    const std::string source = __FILE__;
    std::ifstream in(source.substr(0, source.rfind("/tests/")) + "/shell/page/base-directories.json");
    ASSERT_TRUE(in) << "base-directories.json not found beside the sources";
    const auto numbering = nlohmann::json::parse(in);
    ASSERT_FALSE(numbering.empty());
    for (const auto& [name, number] : numbering.items())
        EXPECT_EQ(services::BaseDirectories::name_of(number.get<long long>()), name) << number;
    EXPECT_FALSE(services::BaseDirectories::name_of(0));
    EXPECT_FALSE(services::BaseDirectories::name_of(static_cast<long long>(numbering.size()) + 100));
}

TEST(BaseDirectories, FoldersAndScopeVariables) {
    const auto dirs = services::BaseDirectories::from_desktop("/home/someone");
    EXPECT_EQ(dirs.folder(21).value(), "/home/someone");
    EXPECT_EQ(dirs.variable("HOME"), "/home/someone");
    EXPECT_FALSE(dirs.variable("Home"));
    EXPECT_FALSE(dirs.variable("NOPE"));
    EXPECT_TRUE(dirs.folder(7).ok());  // Download always has a folder (~/Downloads at worst)
    EXPECT_EQ(dirs.folder(0).error(), "unknown base directory: 0");
    EXPECT_EQ(dirs.folder(1000).error(), "unknown base directory: 1000");
    // Folders that belong to an installed application are not known here.
    EXPECT_EQ(dirs.folder(14).error(), "base directory AppData is not available");

    const services::BaseDirectories only_home(std::map<std::string, std::string>{{"Home", "/h"}});
    EXPECT_EQ(only_home.folder(3).error(), "base directory Config is not available");
    EXPECT_EQ(only_home.variable("HOME"), "/h");
}

}  // namespace
