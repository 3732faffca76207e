#pragma once
// What the page may call: resolved command rules and path scopes, checked for
// every platform-service command before it reaches its service.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/ipc.hpp"
#include "shell/result.hpp"

namespace shell {

// A glob over labels ("*" any run, "?" one character), compiled once.
class GlobPattern {
public:
    explicit GlobPattern(std::string_view pattern);
    [[nodiscard]] bool matches(std::string_view text) const;
    [[nodiscard]] const std::string& text() const { return pattern_; }

private:
    struct Token {
        enum class Kind { literal, any_char, any_run } kind;
        std::string literal;
    };
    std::string pattern_;
    std::vector<Token> tokens_;
};

struct CommandRule {
    enum class OriginKind { local, remote };
    OriginKind origin_kind = OriginKind::local;
    std::optional<GlobPattern> remote_pattern;  // only for remote rules
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    std::optional<std::uint64_t> scope;
};

struct PathScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct PermissionSet {
    std::map<std::string, std::vector<CommandRule>> allowed_commands;
    std::map<std::string, std::vector<CommandRule>> denied_commands;
    std::map<std::uint64_t, PathScope> command_scopes;
    std::map<std::string, PathScope> service_scopes;
    bool own_commands_checked = false;
};

// The caller of one command as the bridge saw it.
struct Caller {
    std::string window_label;
    std::string webview_label;
    Origin origin;
};

// The matching rules, or the refusal text. Own commands (no "plugin:" prefix)
// pass with no rules unless the set checks them.
Result<std::vector<const CommandRule*>> check_page_call(const PermissionSet& set, std::string_view key,
                                                        const Caller& caller);

std::string acl_refusal(std::string_view key);

}  // namespace shell
