#pragma once
// Where the file-system service may act: a caller's relative path is joined to
// its base folder, normalised, its symbolic links followed, and only then
// matched against the scope's path patterns. What is matched is what the
// service touches.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/permissions.hpp"
#include "shell/result.hpp"

namespace services::fs {

// The folder a scope variable ("HOME") names, if any.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// "/a/./b//c/../d/" -> "/a/b/d". Nothing for a relative path, a NUL byte, or
// ".." above the root.
std::optional<std::string> normalise_absolute(std::string_view path);

// The caller's path joined to its base folder, in normal form. Nothing when the
// path is absolute, holds a NUL byte, or climbs out of the base with "..".
std::optional<std::string> join_relative(std::string_view base, std::string_view relative);

// A normal absolute path with every symbolic link among its existing leading
// components followed (dangling ones too); the part that does not exist is kept
// as it is. Fails on a link loop or when a component cannot be examined.
shell::Result<std::string> resolve_links(const std::string& path);

// One scope entry: "$VAR", "$VAR/sub" (the folder itself), "$VAR/*" (its direct
// entries) or "$VAR/**" (everything below it).
struct ScopePattern {
    enum class Form { folder, children, descendants };
    std::string root;  // normal absolute path
    Form form = Form::folder;

    [[nodiscard]] bool matches(std::string_view normal_path) const;
};

// Nothing for an entry that is not of the forms above or names an unknown
// variable: such an entry matches no path.
std::optional<ScopePattern> parse_pattern(std::string_view text, const VariableLookup& variables);

// The allow and deny patterns of one or more scopes. Each pattern's root is
// kept in three forms: as written, with its links followed, and with only its
// parent's links followed (the root's own entry, for removing a linked root).
class CompiledScope {
public:
    CompiledScope(const std::vector<const shell::PathScope*>& scopes, const VariableLookup& variables);

    // Some allow pattern matches and no deny pattern does, for the lexical
    // path against the roots as written and for the resolved path against the
    // resolved roots alike.
    [[nodiscard]] bool allows(const std::string& lexical, const std::string& resolved) const;
    // The same for an entry whose own link is not followed.
    [[nodiscard]] bool allows_entry(const std::string& unfollowed) const;

private:
    struct Pattern {
        ScopePattern lexical, resolved, entry;
    };
    std::vector<Pattern> allow_, deny_;
};

// A path the service may act on.
struct ScopedPath {
    std::string resolved;    // every link followed: for reading, writing, listing
    std::string unfollowed;  // the last component's own entry (links not followed): for removing
};

std::string forbidden(std::string_view caller_path);

// Joins, normalises, follows links and checks the result (both forms) against
// the scope. Every refusal is "forbidden path: " and the path as given.
shell::Result<ScopedPath> resolve_in_scope(const CompiledScope& scope, std::string_view base,
                                           std::string_view relative);

}  // namespace services::fs
