/*
 * Tests the IPC decoder and the one-shot Reply wrapper. decode_message must accept three forms: a
 * command with JSON args, a command with a bytes payload plus string headers, or a bare command.
 * Anything else must be refused with an error that starts with "malformed IPC message". Reply must
 * pass only its first answer to its callback, even when the answers come through copies.
 */
#include <gtest/gtest.h>

#include "shell/ipc.hpp"

namespace {

TEST(DecodeMessage, ReadsBothForms) {
    // Without a bytes field this is the JSON form, so args() returns the args object exactly as it
    // was sent.
    auto json = shell::decode_message(R"({"cmd":"plugin:fs|exists","args":{"path":".korvane/x","options":{"baseDir":21}}})");
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(json->name, "plugin:fs|exists");
    EXPECT_FALSE(json->has_bytes());
    EXPECT_EQ(json->args()["options"]["baseDir"], 21);

    auto bytes = shell::decode_message(R"({"cmd":"plugin:fs|write_text_file","bytes":"aGk=","headers":{"path":"a"}})");
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(bytes->has_bytes());
    EXPECT_EQ(bytes->bytes(), (shell::Bytes{'h', 'i'}));
    EXPECT_EQ(bytes->headers.at("path"), "a");
    EXPECT_TRUE(bytes->args().is_object());

    // With neither args nor bytes, args() still yields an object, so handlers can index into it
    // without first checking for null.
    auto no_args = shell::decode_message(R"({"cmd":"get_python_path"})");
    ASSERT_TRUE(no_args);
    EXPECT_TRUE(no_args->args().is_object());
}

TEST(DecodeMessage, RefusesMalformedInput) {
    // The rows cover input that is not JSON, a top level that is not an object, a missing, empty
    // or non-string cmd, bytes that are not a valid string, headers that are not a string map,
    // truncated input and null.
    for (const char* wire : {"", "not json", "[]", "\"cmd\"", "{}", R"({"cmd":""})", R"({"cmd":5})",
                             R"({"cmd":"x","bytes":5})", R"({"cmd":"x","bytes":"a b"})", R"({"cmd":"x","headers":[]})",
                             R"({"cmd":"x","headers":{"a":1}})", "{\"cmd\":\"x\"", "null"}) {
        auto decoded = shell::decode_message(wire);
        EXPECT_FALSE(decoded) << wire;
        if (!decoded) {
            EXPECT_TRUE(decoded.error().starts_with("malformed IPC message")) << decoded.error();
        }
    }
}

TEST(Reply, AnswersOnce) {
    int calls = 0;
    std::string last;
    shell::Reply reply([&](shell::Result<shell::Json> result) {
        ++calls;
        last = result.ok() ? result.value().dump() : "error:" + result.error();
    });
    // The copy shares the answered state with the original: the reject through the copy is
    // delivered, and the later resolve on the original is dropped.
    shell::Reply copy = reply;
    copy.reject("first");
    reply.resolve(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, "error:first");
    EXPECT_TRUE(reply.answered());
}

}  // namespace
