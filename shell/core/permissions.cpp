/*
 * Matches glob patterns and checks a page's command against the permission set. GlobPattern turns
 * a pattern into literal, single-character and run tokens, and matches walks them against the text
 * with one backtrack point. check_page_call looks the command key up: a denied key is refused, and
 * otherwise each allowed rule for that key is kept only when rule_accepts finds the caller's
 * origin kind, its remote URL and a webview or window label matching. An empty kept list is
 * refused with the same message as a denial.
 */
#include "shell/permissions.hpp"

namespace shell {

// Consecutive '*' collapse into one any_run token and neighbouring plain characters merge into one
// literal, e.g. "a**b?c" becomes literal "a", any_run, literal "b", any_char, literal "c".
GlobPattern::GlobPattern(std::string_view pattern) : pattern_(pattern) {
    for (char c : pattern) {
        if (c == '*') {
            if (tokens_.empty() || tokens_.back().kind != Token::Kind::any_run)
                tokens_.push_back({Token::Kind::any_run, {}});
        } else if (c == '?') {
            tokens_.push_back({Token::Kind::any_char, {}});
        } else {
            if (tokens_.empty() || tokens_.back().kind != Token::Kind::literal)
                tokens_.push_back({Token::Kind::literal, {}});
            tokens_.back().literal.push_back(c);
        }
    }
}

bool GlobPattern::matches(std::string_view text) const {
    // Iterative matching with one backtrack point for the last "*".
    std::size_t t = 0, pos = 0;
    // star_token is the last '*' token met and star_pos where its run of text would end; npos
    // means no star yet, so a mismatch fails outright.
    std::size_t star_token = std::string::npos, star_pos = 0;
    while (true) {
        if (t < tokens_.size()) {
            const Token& token = tokens_[t];
            if (token.kind == Token::Kind::any_run) {
                star_token = t++;
                star_pos = pos;
                continue;
            }
            if (token.kind == Token::Kind::any_char && pos < text.size()) {
                ++t;
                ++pos;
                continue;
            }
            if (token.kind == Token::Kind::literal && text.substr(pos, token.literal.size()) == token.literal) {
                ++t;
                pos += token.literal.size();
                continue;
            }
        } else if (pos == text.size()) {
            return true;
        }
        // On a mismatch the last star swallows one more character and matching resumes after it;
        // e.g. "*.js" on "a.js": ".js" fails at position 0, the star takes "a", and ".js" then
        // matches to the end.
        if (star_token == std::string::npos || star_pos >= text.size()) return false;
        t = star_token + 1;
        pos = ++star_pos;
    }
}

std::string acl_refusal(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

namespace {
bool rule_accepts(const CommandRule& rule, const Caller& caller) {
    // The rule's origin kind must equal the caller's; a remote rule also needs a pattern matching
    // the caller's URL, and one with no pattern accepts no caller.
    if (rule.origin_kind == CommandRule::OriginKind::local) {
        if (caller.origin.kind != Origin::Kind::local) return false;
    } else {
        if (caller.origin.kind != Origin::Kind::remote) return false;
        if (!rule.remote_pattern || !rule.remote_pattern->matches(caller.origin.url)) return false;
    }
    // Past the origin check, one matching webview or window label is enough; a rule with both
    // lists empty accepts no caller.
    for (const auto& pattern : rule.webview_patterns)
        if (pattern.matches(caller.webview_label)) return true;
    for (const auto& pattern : rule.window_patterns)
        if (pattern.matches(caller.window_label)) return true;
    return false;
}
}  // namespace

Result<std::vector<const CommandRule*>> check_page_call(const PermissionSet& set, std::string_view key,
                                                        const Caller& caller) {
    // Keys without "plugin:" pass with no rules unless own_commands_checked is set; the empty
    // vector then means allowed.
    if (!key.starts_with("plugin:") && !set.own_commands_checked) return std::vector<const CommandRule*>{};

    const std::string k(key);
    // A deny entry wins over any allow entry for the same key.
    if (set.denied_commands.contains(k)) return make_error(acl_refusal(key));

    std::vector<const CommandRule*> kept;
    if (auto found = set.allowed_commands.find(k); found != set.allowed_commands.end()) {
        for (const auto& rule : found->second)
            if (rule_accepts(rule, caller)) kept.push_back(&rule);
    }
    if (kept.empty()) return make_error(acl_refusal(key));
    return kept;
}

}  // namespace shell
