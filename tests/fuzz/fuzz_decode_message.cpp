// Feeds arbitrary bytes to the bridge's message decoder. Whatever it accepts
// must survive being encoded again in the wire form and decoded back unchanged.

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/ipc.hpp"

namespace {

// Aborting makes the fuzzer record the input as a crash; the input is printed as a C string, so
// the output stops at its first NUL byte.
[[noreturn]] void fail(const char* what, const std::string& input) {
    std::fprintf(stderr, "decode_message: %s\n  input: %s\n", what, input.c_str());
    std::abort();
}

// Writes cmd, then either the bytes as base64 with headers always present, or args with headers
// only when there are any.
std::string encode(const shell::CommandMessage& m) {
    shell::Json wire = {{"cmd", m.name}};
    if (m.has_bytes()) {
        const auto& bytes = m.bytes();
        gchar* text = g_base64_encode(bytes.data(), bytes.size());
        wire["bytes"] = text;
        g_free(text);
        wire["headers"] = m.headers;
    } else {
        wire["args"] = m.args();
        if (!m.headers.empty()) wire["headers"] = m.headers;
    }
    return wire.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto decoded = shell::decode_message(input);
    if (!decoded) {
        // A refusal must say why.
        if (decoded.error().empty()) fail("refused without a reason", input);
        return 0;
    }
    const auto& m = decoded.value();
    if (m.name.empty()) fail("accepted an empty command name", input);

    // Re-encoding what was accepted and decoding it again must give back the same name, headers,
    // payload kind and payload.
    auto again = shell::decode_message(encode(m));
    if (!again) fail("its own encoding is refused", input);
    if (again->name != m.name || again->headers != m.headers || again->has_bytes() != m.has_bytes())
        fail("round trip changed the message", input);
    if (m.has_bytes() ? again->bytes() != m.bytes() : again->args() != m.args()) fail("round trip changed the payload", input);
    return 0;
}
