#pragma once
// Commands from the page: a name plus JSON arguments (or a raw body), answered
// once with a JSON value or an error text.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/result.hpp"

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Where a call came from: the application's own embedded pages, or some
// other page that ended up in the web view.
struct Origin {
    enum class Kind { local, remote };
    Kind kind = Kind::remote;
    std::string url;  // the page address as the web view reports it
};

struct CommandMessage {
    std::string name;
    std::variant<Json, Bytes> payload = Json::object();
    std::map<std::string, std::string> headers;
    std::string window_label;
    std::string webview_label;
    Origin origin;

    [[nodiscard]] bool has_bytes() const { return std::holds_alternative<Bytes>(payload); }
    [[nodiscard]] const Json& args() const;  // an empty object for a bytes payload
    [[nodiscard]] const Bytes& bytes() const;
};

// Answers one call exactly once; later answers are dropped. Copies share the
// same call. May be answered from any thread: the backend hands the answer to
// the page on the main thread.
class Reply {
public:
    using Sink = std::function<void(Result<Json>)>;

    Reply() = default;
    explicit Reply(Sink sink);
    Reply(const Reply&) = default;
    Reply(Reply&&) noexcept = default;
    Reply& operator=(const Reply&) = default;
    Reply& operator=(Reply&&) noexcept = default;
    ~Reply();

    void resolve(Json value) const;
    void reject(std::string message) const;
    [[nodiscard]] bool answered() const;

    // While one lives on a thread, a call any copy of which goes away there
    // unanswered is answered with its reason as the error: the worker keeps
    // one while it drops the work that threw, so the page's promise does not
    // wait for ever, whoever else still holds the call.
    class FailureReason {
    public:
        explicit FailureReason(std::string reason);
        FailureReason(const FailureReason&) = delete;
        FailureReason& operator=(const FailureReason&) = delete;
        ~FailureReason();

    private:
        std::string reason_;
        const std::string* outer_;
    };

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Decodes the bridge's wire form ({cmd, args} or {cmd, bytes, headers}) into a
// message. Any other shape is an error with a readable reason.
Result<CommandMessage> decode_message(const std::string& wire);

}  // namespace shell
