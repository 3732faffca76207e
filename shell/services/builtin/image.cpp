/*
 * Turns page-supplied RGBA bytes, encoded image bytes or an image file into shell::Image values
 * kept in the application's resource table, and answers with the new resource number; later calls
 * read the pixels or the size back by that number. Encoded data goes through a GdkPixbuf loader or
 * file reader, and from_pixbuf copies the resulting pixbuf into tightly packed RGBA. from_bytes
 * and from_path decode inside app.spawn with a captured copy of the reply, so their handlers
 * return before the image exists. keep is the shared last step that turns a result into either a
 * rejection or a resource id.
 */
#include "image.hpp"

#include <sys/stat.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cerrno>
#include <cstring>

#include "call_args.hpp"
#include "shell/window.hpp"

namespace services::builtin {

namespace {

using shell::Json;

// Largest side the image service takes, in pixels.
constexpr std::int64_t kMaxSide = 16384;

// Only 8-bit RGB is accepted, so every pixel is 3 bytes, or 4 with alpha, and can be copied byte
// by byte into the 4-byte RGBA layout.
shell::Result<shell::Image> from_pixbuf(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return shell::make_error("unsupported pixel format");
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    // The side limit bounds the output buffer: at 16384 × 16384 the RGBA copy is 1,073,741,824
    // bytes. The channel test rejects layouts where the alpha flag and channel count disagree.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || channels != (alpha ? 4 : 3))
        return shell::make_error("unsupported image size or layout");
    // Read-only access to the pixbuf's memory; the pixbuf stays owned by the caller, which unrefs
    // it after this copy.
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    shell::Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::uint8_t* out = image.rgba.data();
    for (int y = 0; y < height; ++y) {
        // Rows start stride bytes apart, which can be more than width × channels, so each row's
        // start is computed from y rather than carried on from the previous row.
        const guint8* row = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int x = 0; x < width; ++x, out += 4, row += channels) {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
            // A source without alpha is made fully opaque.
            out[3] = alpha ? row[3] : 0xff;
        }
    }
    return image;
}

// Frees the GError, if any, and returns its message; when there is no error or no message the
// fallback text is used instead.
std::string take_message(GError* error, std::string_view fallback) {
    std::string text = error && error->message ? error->message : std::string(fallback);
    if (error) g_error_free(error);
    return text;
}

// Bytes as the page sends them: a list of numbers 0-255, or { "$bytes": base64 }.
shell::Result<shell::Bytes> bytes_arg(const shell::ServiceCall& call, std::string_view key) {
    // A missing key is rejected with required_arg's own message; for example [255, 0, 16] gives
    // three bytes.
    auto value = required_arg(call, key);
    if (!value) return shell::make_error(value.error());
    const Json& v = *value.value();
    const char* expected = "expected bytes: a list of numbers from 0 to 255 or {\"$bytes\": base64}";
    if (v.is_array()) {
        shell::Bytes out;
        out.reserve(v.size());
        for (const auto& item : v) {
            // Each list item must be a whole number from 0 to 255; the first one that is not
            // rejects the whole argument.
            auto byte = as_integer(item, 0, 255);
            if (!byte) return shell::make_error(invalid_arg(call, key, expected));
            out.push_back(static_cast<std::uint8_t>(*byte));
        }
        return out;
    }
    // The object form must have exactly one key, "$bytes", holding a string.
    if (v.is_object() && v.size() == 1 && v.contains("$bytes") && v["$bytes"].is_string()) {
        const std::string& text = v["$bytes"].get_ref<const std::string&>();
        // Only base64 alphabet characters and padding are let through to g_base64_decode.
        for (char c : text)
            if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=')) return shell::make_error(invalid_arg(call, key, "invalid base64"));
        gsize length = 0;
        guchar* data = g_base64_decode(text.c_str(), &length);
        shell::Bytes out(data, data + length);
        g_free(data);
        return out;
    }
    return shell::make_error(invalid_arg(call, key, expected));
}

// Answers bytes in the same {"$bytes": base64} form that bytes_arg accepts.
Json bytes_answer(const shell::Bytes& data) {
    gchar* encoded = g_base64_encode(data.data(), data.size());
    Json out = {{"$bytes", std::string(encoded)}};
    g_free(encoded);
    return out;
}

// A failed result rejects the call; a good one is moved into a shared_ptr, added to the resource
// table, and the new id is the answer.
void keep(shell::AppHandle& app, const shell::Reply& reply, shell::Result<shell::Image> image) {
    if (!image) return reply.reject(image.error());
    reply.resolve(app.resources().add(std::make_shared<shell::Image>(std::move(image.value()))));
}

// Rejects the call itself on a bad or unknown rid and returns nullptr, so callers only act on a
// non-null result and must not reply again.
std::shared_ptr<shell::Image> image_arg(shell::ServiceCall& call) {
    auto rid = integer_arg(call, "rid", 0, UINT32_MAX);
    if (!rid) {
        call.reply.reject(rid.error());
        return nullptr;
    }
    auto image = call.app.resources().get<shell::Image>(static_cast<shell::ResourceId>(*rid));
    if (!image) call.reply.reject("no image with the id " + std::to_string(*rid));
    return image;
}

}  // namespace

shell::Result<shell::Image> decode_image(const shell::Bytes& data) {
    // An empty buffer is refused before a loader is made.
    if (data.empty()) return shell::make_error("failed to decode the image: no bytes");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &error);
    // Closed either way, or the loader complains when it is finalised.
    GError* close_error = nullptr;
    // When the write failed its error is already set, so the close is given no GError slot and
    // only the write's message is reported.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr);
    if (!written || !closed) {
        std::string why = take_message(written ? close_error : error, "unknown image format");
        g_object_unref(loader);
        return shell::make_error("failed to decode the image: " + why);
    }
    // The loader owns this pixbuf, so from_pixbuf copies the pixels before the loader is
    // unreferenced below.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    auto image = pixbuf ? from_pixbuf(pixbuf) : shell::Result<shell::Image>(shell::make_error("no picture in the data"));
    g_object_unref(loader);
    if (!image) return shell::make_error("failed to decode the image: " + image.error());
    return image;
}

shell::Result<shell::Image> load_image_file(const std::string& path) {
    struct stat info {};
    // Relative paths are refused, then stat and S_ISREG refuse missing paths and anything but a
    // regular file before decoding starts.
    if (!path.starts_with('/')) return shell::make_error("expected an absolute path: " + path);
    if (::stat(path.c_str(), &info) != 0) return shell::make_error("failed to read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return shell::make_error("not a regular file: " + path);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (!pixbuf) return shell::make_error("failed to decode the image " + path + ": " + take_message(error, "unknown error"));
    auto image = from_pixbuf(pixbuf);
    // The pixbuf from gdk_pixbuf_new_from_file is the caller's, so it is released once its pixels
    // are copied.
    g_object_unref(pixbuf);
    if (!image) return shell::make_error("failed to decode the image " + path + ": " + image.error());
    return image;
}

ImageService::ImageService() : TableService("image") {
    on("new", [](shell::ServiceCall& call) {
        auto rgba = bytes_arg(call, "rgba");
        if (!rgba) return call.reply.reject(rgba.error());
        auto width = integer_arg(call, "width", 1, kMaxSide);
        if (!width) return call.reply.reject(width.error());
        auto height = integer_arg(call, "height", 1, kMaxSide);
        if (!height) return call.reply.reject(height.error());
        // Computed in 64 bits and compared to the byte count; for example width 2 and height 3
        // need 24 bytes, and any other length is rejected.
        const auto expected = static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(*height) * 4;
        if (rgba->size() != expected)
            return call.reply.reject(invalid_arg(call, "rgba", "expected " + std::to_string(expected) +
                                                                   " bytes (width × height × 4), got " +
                                                                   std::to_string(rgba->size())));
        shell::Image image;
        image.rgba = std::move(rgba.value());
        image.width = static_cast<std::uint32_t>(*width);
        image.height = static_cast<std::uint32_t>(*height);
        keep(call.app, call.reply, std::move(image));
    });
    on("from_bytes", [](shell::ServiceCall& call) {
        shell::Bytes data;
        // Binary bytes carried by the message take precedence over a "bytes" argument.
        if (call.message.has_bytes()) {
            data = call.message.bytes();
        } else {
            auto bytes = bytes_arg(call, "bytes");
            if (!bytes) return call.reply.reject(bytes.error());
            data = std::move(bytes.value());
        }
        // The task captures a pointer to the app, its own copy of the reply and the moved data,
        // since the call is gone by the time it runs.
        call.app.spawn([app = &call.app, reply = call.reply, data = std::move(data)] {
            keep(*app, reply, decode_image(data));
        });
    });
    on("from_path", [](shell::ServiceCall& call) {
        auto path = string_arg(call, "path");
        if (!path) return call.reply.reject(path.error());
        call.app.spawn([app = &call.app, reply = call.reply, path = std::move(path.value())] {
            keep(*app, reply, load_image_file(path));
        });
    });
    on("rgba", [](shell::ServiceCall& call) {
        // Answers the stored pixels as {"$bytes": base64}; image_arg has already rejected unknown
        // ids.
        if (auto image = image_arg(call)) call.reply.resolve(bytes_answer(image->rgba));
    });
    on("size", [](shell::ServiceCall& call) {
        if (auto image = image_arg(call)) call.reply.resolve(Json{{"width", image->width}, {"height", image->height}});
    });
}

}  // namespace services::builtin
