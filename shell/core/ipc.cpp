/*
 * Decodes command messages from JSON text and carries one-shot answers back to the caller.
 * decode_message checks the object's shape and fills a CommandMessage whose payload holds either
 * decoded base64 bytes or the JSON args; args() and bytes() return a shared empty value when the
 * payload holds the other kind. Every copy of a Reply shares one State, whose atomic flag lets
 * only the first resolve, reject or failing destructor reach the sink. A FailureReason alive on
 * the current thread makes a Reply destroyed within its scope answer with an error carrying that
 * reason.
 */
#include "shell/ipc.hpp"

#include <atomic>
#include <mutex>

#include <glib.h>

namespace shell {

namespace {
// Function-local statics are built once and returned by reference, so args() and bytes() can hand
// out a reference even when the payload holds the other alternative.
const Json& empty_object() {
    static const Json empty = Json::object();
    return empty;
}
const Bytes& empty_bytes() {
    static const Bytes empty;
    return empty;
}
}  // namespace

const Json& CommandMessage::args() const {
    if (const auto* json = std::get_if<Json>(&payload)) return *json;
    return empty_object();
}

const Bytes& CommandMessage::bytes() const {
    if (const auto* bytes = std::get_if<Bytes>(&payload)) return *bytes;
    return empty_bytes();
}

namespace {
// The innermost FailureReason of this thread: each constructor pushes its own reason and each
// destructor restores the one it found, so nested scopes unwind in order.
thread_local const std::string* failure_reason = nullptr;
}  // namespace

Reply::FailureReason::FailureReason(std::string reason) : reason_(std::move(reason)), outer_(failure_reason) {
    failure_reason = &reason_;
}

Reply::FailureReason::~FailureReason() { failure_reason = outer_; }

struct Reply::State {
    std::atomic<bool> answered{false};
    Sink sink;
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Reply::~Reply() {
    // The copy the failed work held is enough: another may live on elsewhere
    // (the caller's, a service's), and waiting for the last would leave the
    // call unanswered for as long as that one lives.
    if (!failure_reason || !state_ || !state_->sink || state_->answered.exchange(true)) return;
    try {
        state_->sink(Result<Json>(make_error(*failure_reason)));
    } catch (...) {
        // Nothing may leave a destructor; the call goes unanswered.
    }
}

void Reply::resolve(Json value) const {
    // exchange(true) both tests and marks the reply, so of two threads answering at once only the
    // one that sees false calls the sink; any later answer is dropped without effect.
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(Result<Json>(std::move(value)));
}

void Reply::reject(std::string message) const {
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->sink) state_->sink(Result<Json>(make_error(std::move(message))));
}

bool Reply::answered() const { return state_ && state_->answered.load(); }

Result<CommandMessage> decode_message(const std::string& wire) {
    Json message = Json::parse(wire, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return make_error("malformed IPC message: not JSON");
    if (!message.is_object()) return make_error("malformed IPC message: expected an object");
    auto cmd = message.find("cmd");
    // cmd must exist, be a string and be non-empty, so {"cmd":""} and {"cmd":3} are both refused.
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return make_error("malformed IPC message: `cmd` must be a non-empty string");

    CommandMessage out;
    out.name = cmd->get<std::string>();

    // A null "headers" counts as absent; one non-string header value refuses the whole message
    // instead of being skipped.
    if (auto headers = message.find("headers"); headers != message.end() && !headers->is_null()) {
        if (!headers->is_object()) return make_error("malformed IPC message: `headers` must be an object");
        for (const auto& [key, value] : headers->items()) {
            if (!value.is_string()) return make_error("malformed IPC message: header values must be strings");
            out.headers[key] = value.get<std::string>();
        }
    }

    // When "bytes" is present it wins: the function returns inside this branch and "args" is never
    // read.
    auto bytes = message.find("bytes");
    if (bytes != message.end()) {
        if (!bytes->is_string()) return make_error("malformed IPC message: `bytes` must be a base64 string");
        const auto& text = bytes->get_ref<const std::string&>();
        gsize length = 0;
        // g_base64_decode skips characters outside the alphabet; insist on a clean input.
        for (char c : text) {
            // Only the base64 alphabet and '=' pass, so whitespace such as a line break in the
            // text refuses the message.
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/' || c == '=';
            if (!ok) return make_error("malformed IPC message: `bytes` is not base64");
        }
        // g_base64_decode returns newly allocated memory; its contents are copied into Bytes and
        // then released with g_free.
        guchar* decoded = g_base64_decode(text.c_str(), &length);
        out.payload = Bytes(decoded, decoded + length);
        g_free(decoded);
        return out;
    }

    if (auto args = message.find("args"); args != message.end()) {
        out.payload = *args;
    } else {
        // Without "args" the payload is an empty object, so args() on such a message returns {}.
        out.payload = Json::object();
    }
    return out;
}

}  // namespace shell
