#pragma once
// Answers for the custom scheme: path resolution over the asset table and the
// policy header of page documents. Plain data, so tests can call it directly.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace shell {

struct SchemeResponse {
    int status = 200;
    std::string mime;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Called for each candidate that is not in the table, with the candidate and
// the next one to try ("" after the last).
using MissLogger = std::function<void(std::string_view missed, std::string_view next)>;

// The key of the file that a requested path resolves to, or nothing.
std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view request_path,
                                              const MissLogger& log_miss = {});

// Percent-decodes a path; malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

std::string content_type_for(std::string_view key);

// The policy with the additions for one page: "'self'", nonces, script hashes
// and the page's own inline-script hashes in script-src.
std::string page_policy(const SecuritySettings& security, const ScriptHashes& hashes, std::string_view page_key,
                        const std::vector<std::string>& script_nonces = {},
                        const std::vector<std::string>& style_nonces = {});

// The full answer for a request path; nothing when even the fallback is missing
// or the stored stream is damaged.
std::optional<SchemeResponse> serve_asset(const AppContext& context, std::string_view request_path,
                                          const MissLogger& log_miss = {});

}  // namespace shell
