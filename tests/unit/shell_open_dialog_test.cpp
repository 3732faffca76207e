/*
 * Checks the parsers behind the dialog commands, case by case. parse_message_options turns a
 * message command's JSON into MessageOptions with an ordered row of buttons, and
 * parse_file_dialog_options turns open or save arguments into file dialog options. Each parser
 * returns either the parsed value or an error text. The tests compare those texts exactly, so any
 * change to a message's wording has to be made here as well. The labels helper flattens a button
 * row into one string so a whole row can be compared in one check.
 */
#include <gtest/gtest.h>

#include "services/dialog.hpp"

namespace {

using shell::Json;

// Joins the buttons in order with commas, adding "+" after the affirmative button and "-" after
// the cancel answer. For OkCancel the row Cancel then OK gives "Cancel-,OK+".
std::string labels(const services::MessageOptions& o) {
    std::string out;
    for (const auto& b : o.buttons) out += (out.empty() ? "" : ",") + b.label + (b.affirmative ? "+" : "") + (b.cancel ? "-" : "");
    return out;
}

TEST(DialogMessageOptions, ButtonShapes) {
    struct Case {
        Json args;
        const char* buttons;  // label, "+" affirmative, "-" the cancel/close answer
        // Expected answers_label, which is true here only in the two three-button cases, where No
        // is neither the affirmative nor the cancel answer.
        bool answers_label;
    };
    // Cancel, when present, comes first and the affirmative button comes last in every row.
    // okLabel and cancelLabel rename the buttons, and an okLabel/cancelLabel pair with no buttons
    // key already gives two buttons. A {yes, no} object without cancel makes No the cancel answer,
    // while YesNoCancel keeps No as a plain button.
    const Case cases[] = {
        {{{"message", "Saved"}}, "OK+", false},
        {{{"message", "m"}, {"buttons", "Ok"}, {"okLabel", "Fine"}}, "Fine+", false},
        {{{"message", "m"}, {"buttons", "OkCancel"}}, "Cancel-,OK+", false},
        {{{"message", "m"}, {"okLabel", "Go"}, {"cancelLabel", "Stop"}}, "Stop-,Go+", false},
        {{{"message", "m"}, {"buttons", "YesNo"}}, "No-,Yes+", false},
        {{{"message", "m"}, {"buttons", "YesNoCancel"}}, "Cancel-,No,Yes+", true},
        {{{"message", "m"}, {"buttons", {{"ok", "Send"}, {"cancel", "Later"}}}}, "Later-,Send+", false},
        {{{"message", "m"}, {"buttons", {{"yes", "Keep"}, {"no", "Drop"}, {"cancel", "Back"}}}}, "Back-,Drop,Keep+", true},
        {{{"message", "m"}, {"buttons", {{"yes", "Keep"}, {"no", "Drop"}}}}, "Drop-,Keep+", false},
    };
    for (const auto& c : cases) {
        auto o = services::parse_message_options(c.args);
        // ASSERT ends the loop at the first case that fails to parse and prints its args with the
        // parser's error, because the checks below would read an empty result.
        ASSERT_TRUE(o) << c.args.dump() << ": " << o.error();
        EXPECT_EQ(labels(o.value()), c.buttons) << c.args.dump();
        EXPECT_EQ(o->answers_label, c.answers_label) << c.args.dump();
    }
    // Title and kind are taken as given, and the text "error" maps to Kind::error.
    auto full = services::parse_message_options({{"message", "Disk full"}, {"title", "Backup"}, {"kind", "error"}});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->message, "Disk full");
    EXPECT_EQ(full->title, "Backup");
    EXPECT_EQ(full->kind, services::MessageOptions::Kind::error);
}

TEST(DialogMessageOptions, BadShapesAreClearErrors) {
    // One text covers every rejected buttons value: an unknown string, a number, a yes without a
    // no, ok mixed with yes and no, and an empty ok label.
    const char* buttons_error =
        R"(invalid args `buttons` for command `message`: expected "Ok", "OkCancel", "YesNo", "YesNoCancel", { ok, cancel? } or { yes, no, cancel? })";
    struct Case {
        Json args;
        std::string error;
    };
    // A non-object args value is refused before any key is read. A missing message gets the same
    // text as a message of the wrong type.
    const Case cases[] = {
        {Json::array(), "invalid args for command `message`: expected an object of arguments"},
        {Json::object(), "invalid args `message` for command `message`: expected a string"},
        {{{"message", 1}}, "invalid args `message` for command `message`: expected a string"},
        {{{"message", "m"}, {"title", false}}, "invalid args `title` for command `message`: expected a string"},
        {{{"message", "m"}, {"kind", "question"}}, R"(invalid args `kind` for command `message`: expected "info", "warning" or "error")"},
        {{{"message", "m"}, {"buttons", "Maybe"}}, buttons_error},
        {{{"message", "m"}, {"buttons", 2}}, buttons_error},
        {{{"message", "m"}, {"buttons", {{"yes", "Y"}}}}, buttons_error},
        {{{"message", "m"}, {"buttons", {{"ok", "O"}, {"yes", "Y"}, {"no", "N"}}}}, buttons_error},
        {{{"message", "m"}, {"buttons", {{"ok", ""}}}}, buttons_error},
    };
    // error() is read on every result without a check, so every case in this table has to fail to
    // parse.
    for (const auto& c : cases) EXPECT_EQ(services::parse_message_options(c.args).error(), c.error) << c.args.dump();
}

TEST(DialogFileOptions, OpenAndSaveShapes) {
    auto open = services::parse_file_dialog_options(
        {{"title", "Pick"}, {"multiple", true}, {"directory", false}, {"defaultPath", "/tmp"},
         {"filters", {{{"name", "Reports"}, {"extensions", {"json", ".txt", "*"}}}}}},
        false);
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(open->title, "Pick");
    EXPECT_TRUE(open->multiple);
    EXPECT_FALSE(open->directory);
    EXPECT_EQ(open->default_path, "/tmp");
    ASSERT_EQ(open->filters.size(), 1u);
    // Extensions are normalised: the leading dot of ".txt" is dropped, and "*" and "json" are kept
    // as they are.
    EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"json", "txt", "*"}));

    // The bindings' { options: {...} } wrapping is read the same way.
    auto wrapped = services::parse_file_dialog_options({{"options", {{"directory", true}}}}, false);
    ASSERT_TRUE(wrapped);
    EXPECT_TRUE(wrapped->directory);

    // With the save flag set, multiple is ignored whatever its type: the string "ignored" is not
    // refused, and the result still has multiple false and save true.
    auto save = services::parse_file_dialog_options({{"defaultPath", "korvane-report.json"}, {"multiple", "ignored"}}, true);
    ASSERT_TRUE(save) << save.error();
    EXPECT_TRUE(save->save);
    EXPECT_FALSE(save->multiple);
    EXPECT_EQ(save->default_path, "korvane-report.json");

    struct Case {
        Json args;
        bool save;
        const char* error;
    };
    // Each error names `open` or `save` according to the flag passed in. A filter without
    // extensions fails the list shape check, while an extension that holds a slash or is only a
    // dot fails the extension rule.
    const Case bad[] = {
        {{{"multiple", "yes"}}, false, "invalid args `multiple` for command `open`: expected a boolean"},
        {{{"defaultPath", 3}}, true, "invalid args `defaultPath` for command `save`: expected a string"},
        {{{"filters", "json"}}, false, "invalid args `filters` for command `open`: expected a list of { name, extensions: [text] }"},
        {{{"filters", {{{"name", "x"}}}}}, true, "invalid args `filters` for command `save`: expected a list of { name, extensions: [text] }"},
        {{{"filters", {{{"name", "x"}, {"extensions", {"a/b"}}}}}}, false,
         "invalid args `filters` for command `open`: an extension is a non-empty text without \"/\""},
        {{{"filters", {{{"name", "x"}, {"extensions", {"."}}}}}}, false,
         "invalid args `filters` for command `open`: an extension is a non-empty text without \"/\""},
    };
    for (const auto& c : bad) EXPECT_EQ(services::parse_file_dialog_options(c.args, c.save).error(), c.error) << c.args.dump();
}

}  // namespace
