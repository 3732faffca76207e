/*
 * Tests the image service together with the resources service. Helpers wrap byte vectors into the
 * {"$bytes": base64} form using GLib, unwrap them again, and encode the fixed 3 × 2 RGBA picture
 * kPixels as PNG, JPEG or ICO through gdk-pixbuf. The tests create images from raw pixels, encoded
 * bytes and file paths, then read their size and pixels back by resource id. They also check that
 * an image lives in the application's resources until resources|close removes it, and that ids of
 * other objects, malformed input and bad paths are refused with specific errors.
 */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "platform_service_harness.hpp"
#include "services/builtin/image.hpp"
#include "services/builtin/resources.hpp"
#include "shell/image.hpp"

namespace {

using platform_testing::Answer;
using platform_testing::Harness;
using platform_testing::TempDir;
using shell::Json;

struct ImageHarness : Harness {
    // The resources service is added so that plugin:resources|close can free the images this
    // service makes.
    ImageHarness() : images(add<services::builtin::ImageService>()) { add<services::builtin::ResourcesService>(); }
    // A call whose arguments are a raw body, straight to the service.
    Answer with_body(const std::string& command, shell::Bytes body) {
        // The body is sent as raw bytes rather than as JSON arguments.
        return call_direct(images, command, std::move(body));
    }
    services::builtin::ImageService& images;
};

Json as_bytes(const std::vector<std::uint8_t>& data) {
    // GLib allocates the base64 text, so it is copied into the Json and then freed with g_free.
    gchar* text = g_base64_encode(data.data(), data.size());
    Json out = {{"$bytes", std::string(text)}};
    g_free(text);
    return out;
}

std::vector<std::uint8_t> from_bytes(const Json& value) {
    gsize length = 0;
    // g_base64_decode sets length, and the decoded buffer is copied and then freed.
    guchar* data = g_base64_decode(value.at("$bytes").get<std::string>().c_str(), &length);
    std::vector<std::uint8_t> out(data, data + length);
    g_free(data);
    return out;
}

// A 3 × 2 picture with distinct, partly transparent pixels.
const std::vector<std::uint8_t> kPixels = {
    255, 0, 0, 255,   0, 255, 0, 128,   0, 0, 255, 0,
    10, 20, 30, 40,   50, 60, 70, 80,   90, 100, 110, 255,
};

std::vector<std::uint8_t> encoded(const char* format, bool alpha) {
    // Three pixels wide and two high, with 8 bits per channel; alpha is optional so that JPEG can
    // be written without it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 3, 2);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = alpha ? 4 : 3;
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < channels; ++c) pixels[y * stride + x * channels + c] = kPixels[(y * 3 + x) * 4 + c];
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // The trailing nullptr ends the list of option keys for the saver.
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, &error, nullptr);
    g_object_unref(pixbuf);
    EXPECT_TRUE(saved) << format << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    return out;
}

TEST(ImageService, NewKeepsThePixelsAndCloseLetsGo) {
    ImageHarness h;
    Json numbers = Json::array();
    for (auto b : kPixels) numbers.push_back(b);
    // The same pixels are tried once as a $bytes object and once as a plain array of numbers.
    for (const Json& rgba : {as_bytes(kPixels), numbers}) {
        Answer made = h.call("plugin:image|new", {{"rgba", rgba}, {"width", 3}, {"height", 2}});
        ASSERT_TRUE(made.ok) << made.error;
        const Json rid = made.value;
        EXPECT_EQ(h.call("plugin:image|size", {{"rid", rid}}).value, (Json{{"width", 3}, {"height", 2}}));
        EXPECT_EQ(from_bytes(h.call("plugin:image|rgba", {{"rid", rid}}).value), kPixels);
        // The image is stored in the application's resources under the returned id, holding the
        // same RGBA bytes.
        auto kept = h.app.resources().get<shell::Image>(rid.get<shell::ResourceId>());
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->rgba, kPixels);

        EXPECT_TRUE(h.call("plugin:resources|close", {{"rid", rid}}).ok);
        Answer gone = h.call("plugin:image|size", {{"rid", rid}});
        EXPECT_FALSE(gone.ok);
        // After close, the id answers an error naming it, and a second close fails.
        EXPECT_EQ(gone.error, "no image with the id " + rid.dump());
        EXPECT_FALSE(h.call("plugin:resources|close", {{"rid", rid}}).ok);
    }
}

TEST(ImageService, NewRefusesPixelsThatDoNotFit) {
    ImageHarness h;
    const std::vector<std::uint8_t> five(5, 0);
    // Refusals: 24 bytes where 2 × 2 needs 16, 5 bytes for 1 × 1, zero size, negative or
    // fractional sizes, a number above 255, broken base64, a bare string instead of a $bytes
    // object, and missing rgba.
    const Json cases[] = {
        {{"rgba", as_bytes(kPixels)}, {"width", 2}, {"height", 2}},
        {{"rgba", as_bytes(five)}, {"width", 1}, {"height", 1}},
        {{"rgba", as_bytes({})}, {"width", 0}, {"height", 0}},
        {{"rgba", as_bytes(kPixels)}, {"width", -3}, {"height", -2}},
        {{"rgba", as_bytes(kPixels)}, {"width", 3.5}, {"height", 2}},
        {{"rgba", {1, 2, 300, 4}}, {"width", 1}, {"height", 1}},
        {{"rgba", {{"$bytes", "not*base64"}}}, {"width", 1}, {"height", 1}},
        {{"rgba", "AAAA"}, {"width", 1}, {"height", 1}},
        {{"width", 3}, {"height", 2}},
    };
    for (const auto& args : cases) {
        Answer a = h.call("plugin:image|new", args);
        ASSERT_TRUE(a.answered);
        EXPECT_FALSE(a.ok) << args;
        EXPECT_EQ(a.error.rfind("invalid args `", 0), 0u) << a.error;
    }
}

TEST(ImageService, DecodesEncodedPictures) {
    ImageHarness h;
    // PNG keeps every pixel; JPEG has no alpha and loses a little; ICO keeps alpha.
    Answer png = h.call("plugin:image|from_bytes", {{"bytes", as_bytes(encoded("png", true))}});
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(from_bytes(h.call("plugin:image|rgba", {{"rid", png.value}}).value), kPixels);

    Answer jpeg = h.call("plugin:image|from_bytes", {{"bytes", as_bytes(encoded("jpeg", false))}});
    ASSERT_TRUE(jpeg.ok) << jpeg.error;
    EXPECT_EQ(h.call("plugin:image|size", {{"rid", jpeg.value}}).value, (Json{{"width", 3}, {"height", 2}}));
    auto rgba = from_bytes(h.call("plugin:image|rgba", {{"rid", jpeg.value}}).value);
    ASSERT_EQ(rgba.size(), 24u);
    // JPEG has no alpha channel, so every fourth byte, starting at index 3, must come back fully
    // opaque.
    for (std::size_t i = 3; i < rgba.size(); i += 4) EXPECT_EQ(rgba[i], 255) << i;

    Answer ico = h.call("plugin:image|from_bytes", {{"bytes", as_bytes(encoded("ico", true))}});
    ASSERT_TRUE(ico.ok) << ico.error;
    EXPECT_EQ(h.call("plugin:image|size", {{"rid", ico.value}}).value, (Json{{"width", 3}, {"height", 2}}));

    // A raw body is taken as the encoded bytes for from_bytes, but new does not accept raw pixels
    // this way.
    Answer body = h.with_body("from_bytes", encoded("png", true));
    ASSERT_TRUE(body.ok) << body.error;
    EXPECT_EQ(from_bytes(h.call("plugin:image|rgba", {{"rid", body.value}}).value), kPixels);
    EXPECT_FALSE(h.with_body("new", kPixels).ok);

    // Without a bytes key, the error names the missing key.
    Answer none = h.call("plugin:image|from_bytes", Json::object());
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.error.find("missing required key bytes"), std::string::npos) << none.error;

    // Empty input and plain text both fail in the decoder, not in the argument check.
    for (const auto& junk : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}}) {
        Answer bad = h.call("plugin:image|from_bytes", {{"bytes", as_bytes(junk)}});
        ASSERT_TRUE(bad.answered);
        EXPECT_FALSE(bad.ok);
        EXPECT_EQ(bad.error.rfind("failed to decode the image: ", 0), 0u) << bad.error;
    }
}

TEST(ImageService, FromPathReadsOnlyAbsoluteRegularFiles) {
    ImageHarness h;
    TempDir dir;
    const auto png = encoded("png", true);
    dir.write("icon.png", std::string(png.begin(), png.end()));
    dir.write("notes.txt", "not a picture");

    // dir.path gives an absolute path, which is the only kind from_path accepts.
    Answer ok = h.call("plugin:image|from_path", {{"path", dir.path("icon.png")}});
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(from_bytes(h.call("plugin:image|rgba", {{"rid", ok.value}}).value), kPixels);

    // In order: a relative path, a directory, a device file, a missing file with the system error
    // text, and a file that is not a picture. Only the prefix of each message is compared.
    const std::pair<std::string, std::string> refusals[] = {
        {"icon.png", "expected an absolute path: icon.png"},
        {dir.root(), "not a regular file: " + dir.root()},
        {"/dev/null", "not a regular file: /dev/null"},
        {dir.path("missing.png"), "failed to read " + dir.path("missing.png") + ": No such file or directory"},
        {dir.path("notes.txt"), "failed to decode the image " + dir.path("notes.txt")},
    };
    for (const auto& [path, says] : refusals) {
        Answer a = h.call("plugin:image|from_path", {{"path", path}});
        ASSERT_TRUE(a.answered);
        EXPECT_FALSE(a.ok) << path;
        EXPECT_EQ(a.error.rfind(says, 0), 0u) << a.error;
    }
    // A numeric path is refused.
    EXPECT_FALSE(h.call("plugin:image|from_path", {{"path", 5}}).ok);
}

TEST(ImageService, RidsOfOtherObjectsAreNoImages) {
    ImageHarness h;
    // A string stored as a resource gets an id, but it is not an image.
    const auto other = h.app.resources().add(std::make_shared<std::string>("a menu, say"));
    Answer a = h.call("plugin:image|rgba", {{"rid", other}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "no image with the id " + std::to_string(other));
    // An id given as a string is refused.
    EXPECT_FALSE(h.call("plugin:image|size", {{"rid", "1"}}).ok);
    // resources|close takes any kind of object.
    EXPECT_TRUE(h.call("plugin:resources|close", {{"rid", other}}).ok);
    // The close really removed the string object.
    EXPECT_FALSE(h.app.resources().get<std::string>(other));
    // A negative id is refused.
    EXPECT_FALSE(h.call("plugin:resources|close", {{"rid", -1}}).ok);
}

}  // namespace
