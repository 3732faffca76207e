/*
 * Carries out the "fs" commands. Each handler checks its arguments on the calling thread into a
 * Request. A worker then compiles the call's path scopes, resolves the request's path against its
 * base folder inside them, and runs one operation on the resulting Target. Answers are JSON, with
 * file contents sent as base64 under "$bytes". Writes replace the whole file through a temporary
 * copy and a rename, one at a time per resolved path, and line reading keeps open FILE handles in
 * readers_ under a resource id the page passes back until the end.
 */
#include "fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "fs_scope.hpp"
#include "shell/window.hpp"

namespace services {

namespace {

using shell::Json;
using shell::Result;
using shell::make_error;

// Owner-only permission bits for what this service creates; mkdir's mode is further reduced by the
// process umask, while a new file's bits are set with fchmod, which the umask does not affect.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Error text for an argument that fails its check, e.g. invalid("mkdir", "options.recursive",
// "expected a boolean") gives "invalid args `options.recursive` for command `mkdir`: expected a
// boolean".
std::string invalid(std::string_view command, std::string_view arg, std::string_view what) {
    return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(what);
}

// Error text for a failed system call, errno turned into words by strerror; callers pass the path
// as the caller gave it, not the resolved one.
std::string failure(std::string_view action, std::string_view path, int error) {
    return "failed to " + std::string(action) + " at path: " + std::string(path) + " with error: " + std::strerror(error);
}

// What a path command was asked, with its arguments checked.
struct Request {
    std::string command;
    std::string path;     // as the caller gave it
    std::string base;     // the base directory's folder
    // Stays an empty object when no options or null were sent, so flag lookups fall back to their
    // defaults.
    Json options = Json::object();
    // The whole argument object; left empty for body requests, whose fields come from headers.
    Json args = Json::object();
};

// Owns a descriptor and closes it on scope exit unless release() hands it elsewhere; copying is
// deleted so one descriptor is never closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Leaves -1 behind, so the destructor then closes nothing.
    int release() { return std::exchange(fd, -1); }
};

// Decodes %XX escapes strictly: any '%' not followed by two hex digits refuses the whole text
// instead of keeping it literally, and '+' stays '+'. Example: "a%2Fb" gives "a/b", while "a%2"
// and "a%zz" give nullopt. A decoded %00 passes here and is refused later by join_relative.
std::optional<std::string> percent_decode_strict(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two more characters must follow '%'; with i at the last or second-to-last index there
        // are too few.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// A missing key or JSON null gives the fallback; any other non-boolean is an error naming
// options.<key>.
Result<bool> flag(const Request& request, const char* key, bool fallback) {
    auto found = request.options.find(key);
    if (found == request.options.end() || found->is_null()) return fallback;
    if (!found->is_boolean()) return make_error(invalid(request.command, std::string("options.") + key, "expected a boolean"));
    return found->get<bool>();
}

Result<std::string> folder_of(const BaseDirectories& directories, const std::string& command, const Json& options) {
    auto found = options.find("baseDir");
    if (found == options.end() || found->is_null())
        return make_error(invalid(command, "options.baseDir", "a relative path needs a base directory"));
    long long number = 0;
    if (found->is_number_integer()) {
        number = found->get<long long>();
    } else if (found->is_number_float() && std::isfinite(found->get<double>()) &&
               std::trunc(found->get<double>()) == found->get<double>() && std::abs(found->get<double>()) < 1e15) {
        number = static_cast<long long>(found->get<double>());
    } else {
        return make_error(invalid(command, "options.baseDir", "expected a base directory number"));
    }
    return directories.folder(number);
}

// Builds the Request for JSON-argument commands: the message must carry an argument object and no
// body, path must be a string, and options, when present and not null, must be an object.
Result<Request> json_request(const shell::ServiceCall& call, const BaseDirectories& directories) {
    Request r;
    r.command = call.command;
    if (call.message.has_bytes() || !call.message.args().is_object())
        return make_error("invalid args for command `" + call.command + "`: expected an object of arguments");
    r.args = call.message.args();
    auto path = r.args.find("path");
    if (path == r.args.end() || !path->is_string()) return make_error(invalid(r.command, "path", "expected a string"));
    r.path = path->get<std::string>();
    if (auto options = r.args.find("options"); options != r.args.end() && !options->is_null()) {
        if (!options->is_object()) return make_error(invalid(r.command, "options", "expected an object"));
        r.options = *options;
    }
    auto folder = folder_of(directories, r.command, r.options);
    if (!folder) return make_error(folder.error());
    r.base = std::move(folder.value());
    return r;
}

// write_text_file: the bytes come as the body, the path (URI-encoded) and the
// options (JSON text) as headers.
Result<Request> body_request(const shell::ServiceCall& call, const BaseDirectories& directories) {
    Request r;
    r.command = call.command;
    if (!call.message.has_bytes())
        return make_error("invalid args for command `" + call.command + "`: the file's bytes must come as the body");
    const auto& headers = call.message.headers;
    auto path = headers.find("path");
    if (path == headers.end()) return make_error(invalid(r.command, "path", "missing the `path` header"));
    // The path header is percent-decoded strictly; a malformed escape refuses the request.
    auto decoded = percent_decode_strict(path->second);
    if (!decoded) return make_error(invalid(r.command, "path", "the `path` header is not URI-encoded"));
    r.path = std::move(*decoded);
    // An absent or empty options header means no options, as does the JSON literal null; anything
    // else must be an object. Parsing without exceptions turns bad JSON into a discarded value
    // instead of a throw.
    if (auto options = headers.find("options"); options != headers.end() && !options->second.empty()) {
        Json parsed = Json::parse(options->second, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded()) return make_error(invalid(r.command, "options", "the `options` header is not JSON"));
        if (!parsed.is_null() && !parsed.is_object()) return make_error(invalid(r.command, "options", "expected an object"));
        if (parsed.is_object()) r.options = std::move(parsed);
    }
    auto folder = folder_of(directories, r.command, r.options);
    if (!folder) return make_error(folder.error());
    r.base = std::move(folder.value());
    return r;
}

// g_base64_encode allocates the text, which is copied into the JSON and then freed.
Json bytes_answer(std::string_view data) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
    Json out = {{"$bytes", std::string(encoded)}};
    g_free(encoded);
    return out;
}

// Opens a regular file for reading. The path has its links followed already;
// O_NOFOLLOW keeps one swapped in since from being followed, and O_NONBLOCK
// keeps a FIFO from stalling the worker.
Result<int> open_regular(const std::string& path, const std::string& shown) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.fd < 0) return make_error(failure("open file", shown, errno));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return make_error(failure("open file", shown, errno));
    if (S_ISDIR(st.st_mode)) return make_error(failure("read file", shown, EISDIR));
    if (!S_ISREG(st.st_mode)) return make_error("failed to read file at path: " + shown + " with error: not a regular file");
    // With the type checked, blocking mode is restored so reads wait for data instead of failing
    // with EAGAIN; if F_GETFL fails the descriptor just stays non-blocking.
    const int flags = ::fcntl(fd.fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK);
    // The caller now owns the descriptor and must close it.
    return fd.release();
}

std::string too_large(const std::string& shown, std::size_t limit) {
    return failure("read file", shown, EFBIG) + " (more than " + std::to_string(limit) + " bytes)";
}

// The whole file, or an error when it holds more than `limit` bytes: decided
// by its size before reading, and again while reading, for a file that grows.
Result<std::string> read_all(const std::string& path, const std::string& shown,
                             std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    auto opened = open_regular(path, shown);
    if (!opened) return make_error(opened.error());
    Fd fd(opened.value());
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return make_error(failure("read file", shown, errno));
    // A file already larger than the limit is refused before any read; the default limit, the
    // largest size_t, turns this off, as for an append.
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return make_error(too_large(shown, limit));
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(failure("read file", shown, errno));
        }
        if (n == 0) break;
        // Written as n > limit - size so the check cannot overflow; size never exceeds limit here.
        // Example: limit 1048576 with 1048000 bytes held allows at most 576 more.
        if (static_cast<std::size_t>(n) > limit - data.size()) return make_error(too_large(shown, limit));
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// write may accept only part of the data, so it loops until every byte is out; EINTR retries, and
// any other failure returns false with errno left for the caller to report.
bool write_fully(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Expects an absolute path: "/a/b" gives "/a", "/a" gives "/".
std::string parent_folder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces the file in one step: a temporary file in the same folder, synced,
// then renamed over the old one, so the file is either the old or the new
// content whatever happens. A file that existed keeps its permission bits; a
// new one is private to the user.
Result<void> replace_file(const std::string& path, std::string_view data, const std::string& shown) {
    struct stat old {};
    const bool existed = ::lstat(path.c_str(), &old) == 0;
    // Only a regular file or nothing may stand at the path; lstat sees a link itself, so a link
    // there is refused as not a regular file.
    if (existed && S_ISDIR(old.st_mode)) return make_error(failure("write file", shown, EISDIR));
    if (existed && !S_ISREG(old.st_mode))
        return make_error("failed to write file at path: " + shown + " with error: not a regular file");

    const std::string folder = parent_folder(path);
    std::string name = path.substr(path.rfind('/') + 1);
    // The temporary name is "." + name + ".tmp-XXXXXX"; capping name at 200 bytes keeps it at most
    // 212 bytes, within the usual 255-byte limit on one name.
    if (name.size() > 200) name.resize(200);
    std::string temp = (folder == "/" ? "" : folder) + "/." + name + ".tmp-XXXXXX";
    // Made in the target's own folder, so the rename stays on one file system; mkostemp fills in
    // XXXXXX and creates the file exclusively.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // created 0600
    if (fd.fd < 0) return make_error(failure("write file", shown, errno));

    // Every failure after the temporary file exists removes it, so the old file is untouched and
    // no temporary is left; Fd still closes the descriptor on return.
    auto fail = [&](int error) {
        ::unlink(temp.c_str());
        return make_error(failure("write file", shown, error));
    };
    // An existing file keeps its permission, set-id and sticky bits (07777); the file-type bits of
    // st_mode are masked off.
    if (existed && ::fchmod(fd.fd, old.st_mode & 07777) != 0) return fail(errno);
    if (!existed && ::fchmod(fd.fd, kFileMode) != 0) return fail(errno);
    if (!write_fully(fd.fd, data)) return fail(errno);
    if (::fsync(fd.fd) != 0) return fail(errno);
    // close is checked as one more place a write error can surface; release keeps Fd from closing
    // the descriptor a second time.
    if (::close(fd.release()) != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

    // The rename itself lasts only once the folder is synced.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced is not an error: the new file is already in place.
    if (dir.fd >= 0) ::fsync(dir.fd);
    return {};
}

// Entry names are arbitrary bytes; invalid UTF-8 sequences are replaced with U+FFFD so the name
// can go into a JSON string.
std::string valid_utf8(const char* name) {
    gchar* valid = g_utf8_make_valid(name, -1);
    std::string out = valid;
    g_free(valid);
    return out;
}

// What an operation gets: the path after the scope check, the checked request, and the compiled
// scope for further checks. All three are references to the worker's own objects, valid only
// during the call.
struct Target {
    const fs::ScopedPath& path;
    const Request& request;
    const fs::CompiledScope& scope;
};

// Any stat failure, not only a missing entry, answers false rather than an error.
Result<Json> do_exists(const Target& t) {
    struct stat st {};
    return Json(::stat(t.path.resolved.c_str(), &st) == 0);
}

// read_file and read_text_file both land here and answer the same base64 bytes, refused above
// kMaxReadBytes.
Result<Json> do_read(const Target& t) {
    auto data = read_all(t.path.resolved, t.request.path, FsService::kMaxReadBytes);
    if (!data) return make_error(data.error());
    return bytes_answer(data.value());
}

Result<Json> do_read_dir(const Target& t) {
    const std::string& shown = t.request.path;
    // O_NOFOLLOW refuses a link put in place of the already resolved folder.
    Fd fd(::open(t.path.resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0) return make_error(failure("read directory", shown, errno));
    // On success the DIR takes over the descriptor and closedir closes it, so Fd gives it up only
    // afterwards; if fdopendir fails, Fd still closes it.
    DIR* dir = ::fdopendir(fd.fd);
    if (!dir) return make_error(failure("read directory", shown, errno));
    const int dir_fd = fd.release();
    Json entries = Json::array();
    std::vector<std::pair<std::string, Json>> found;
    // readdir answers null both at the end and on failure, setting errno only on failure, so errno
    // is cleared first and read after the loop.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW reports a link as a link, not as its target's kind; an entry that
        // cannot be examined, e.g. removed meanwhile, gets all three flags false.
        const bool known = ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        std::string name = valid_utf8(entry->d_name);
        found.emplace_back(name, Json{{"name", name},
                                      {"isDirectory", known && S_ISDIR(st.st_mode)},
                                      {"isFile", known && S_ISREG(st.st_mode)},
                                      {"isSymlink", known && S_ISLNK(st.st_mode)}});
    }
    const int error = errno;
    ::closedir(dir);
    if (error) return make_error(failure("read directory", shown, error));
    // Sorted bytewise by the repaired name, so the answer does not follow the directory's own
    // order: "B" comes before "a".
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, entry] : found) entries.push_back(std::move(entry));
    return entries;
}

// Without recursive only the last folder is made, failing as mkdir does (EEXIST, ENOENT); the
// scope check on the full path has already run.
Result<Json> do_mkdir(const Target& t) {
    auto recursive = flag(t.request, "recursive", false);
    if (!recursive) return make_error(recursive.error());
    const std::string& path = t.path.resolved;
    const std::string& shown = t.request.path;
    if (!recursive.value()) {
        if (::mkdir(path.c_str(), kFolderMode) != 0) return make_error(failure("create directory", shown, errno));
        return Json(nullptr);
    }
    // Each missing folder on the way is made only where the scope reaches.
    std::size_t at = 0;
    while (at != std::string::npos) {
        // Walks each prefix of the resolved path: for "/h/a/b" it checks "/h", "/h/a" and finally
        // "/h/a/b", when find returns npos, substr takes the whole path, and the loop ends.
        at = path.find('/', at + 1);
        const std::string prefix = path.substr(0, at);
        struct stat st {};
        if (::stat(prefix.c_str(), &st) == 0) {
            // An existing prefix that is not a folder stops the walk; stat follows links, so a
            // link to a folder counts as a folder.
            if (!S_ISDIR(st.st_mode)) return make_error(failure("create directory", shown, ENOTDIR));
            continue;
        }
        if (errno != ENOENT) return make_error(failure("create directory", shown, errno));
        if (!t.scope.allows_entry(prefix)) return make_error(fs::forbidden(shown));
        // EEXIST is accepted, so a folder made by someone else between stat and mkdir is not an
        // error.
        if (::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST)
            return make_error(failure("create directory", shown, errno));
    }
    return Json(nullptr);
}

// create defaults to true, so a missing file is made unless create is false; createNew refuses an
// existing file and permits a missing one even with create false. Example: {create:false} on a
// missing path fails with ENOENT, {createNew:true} on an existing one with EEXIST.
Result<Json> do_write(const Target& t, std::string_view body) {
    const Request& r = t.request;
    auto append = flag(r, "append", false);
    auto create = flag(r, "create", true);
    auto create_new = flag(r, "createNew", false);
    for (const auto* f : {&append, &create, &create_new})
        if (!*f) return make_error(f->error());

    struct stat st {};
    const bool exists = ::lstat(t.path.resolved.c_str(), &st) == 0;
    if (exists && create_new.value()) return make_error(failure("write file", r.path, EEXIST));
    if (!exists && !create.value() && !create_new.value()) return make_error(failure("write file", r.path, ENOENT));

    std::string data;
    // Append reads the whole old file with no size limit and writes old plus new bytes as a fresh
    // replacement; the per-path lock the caller holds keeps another write from landing in between.
    if (append.value() && exists) {
        auto old = read_all(t.path.resolved, r.path);
        if (!old) return make_error(old.error());
        data = std::move(old.value());
    }
    data.append(body);
    auto written = replace_file(t.path.resolved, data, r.path);
    if (!written) return make_error(written.error());
    return Json(nullptr);
}

// A file is unlinked and an empty folder removed with rmdir; a folder with contents needs
// recursive, otherwise rmdir fails with ENOTEMPTY.
Result<Json> do_remove(const Target& t) {
    auto recursive = flag(t.request, "recursive", false);
    if (!recursive) return make_error(recursive.error());
    // The entry itself goes: a link is removed, not what it points at.
    const std::string& path = t.path.unfollowed;
    const std::string& shown = t.request.path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return make_error(failure("remove", shown, errno));
    // Anything that is not a folder, a link to a folder included, is unlinked.
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return make_error(failure("remove", shown, errno));
        return Json(nullptr);
    }
    if (!recursive.value()) {
        if (::rmdir(path.c_str()) != 0) return make_error(failure("remove", shown, errno));
        return Json(nullptr);
    }
    std::error_code error;
    std::filesystem::remove_all(path, error);  // does not follow links inside the tree
    if (error) return make_error("failed to remove at path: " + shown + " with error: " + error.message());
    return Json(nullptr);
}

// Gathers the scopes that apply: the permission set's service-wide "fs" scope plus the command
// scope each matched rule names; a null rule, one without a scope, or a scope name the set lacks
// adds nothing. The pointers point into call.permissions and live as long as call.
std::vector<const shell::PathScope*> scopes_for(const shell::ServiceCall& call) {
    std::vector<const shell::PathScope*> scopes;
    const auto& set = call.permissions;
    if (auto found = set.service_scopes.find("fs"); found != set.service_scopes.end()) scopes.push_back(&found->second);
    for (const auto* rule : call.rules) {
        if (!rule || !rule->scope) continue;
        if (auto found = set.command_scopes.find(*rule->scope); found != set.command_scopes.end())
            scopes.push_back(&found->second);
    }
    return scopes;
}

}  // namespace

// mutex keeps getline calls on one FILE one at a time; the destructor closes the FILE when the
// last shared_ptr goes, which can be a read still running after the reader was erased from
// readers_.
struct FsService::LineReader {
    std::mutex mutex;
    FILE* file = nullptr;
    ~LineReader() {
        if (file) std::fclose(file);
    }
};

FsService::FsService(const std::string& home) : FsService(BaseDirectories::from_desktop(home)) {}

FsService::FsService(BaseDirectories directories)
    : TableService("fs"), directories_(std::move(directories)) {
    register_commands();
}

FsService::~FsService() = default;

// Returns the mutex for one path, shared by everyone holding it at the moment. The map keeps
// weak_ptrs, so a mutex lives only while some write holds it: a second writer arriving meanwhile
// locks the same one, and a later writer gets a fresh one.
std::shared_ptr<std::mutex> FsService::file_lock(const std::string& path) {
    std::lock_guard guard(file_locks_mutex_);
    // Locks no write holds any more are dropped as they are met.
    std::erase_if(file_locks_, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = file_locks_[path];
    auto lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

void FsService::register_commands() {
    using Op = std::function<Result<Json>(const Target&)>;

    // Arguments are checked at once; the scope check and the disk work run on a
    // worker, and nothing is touched unless both pass.
    auto path_command = [this](shell::ServiceCall& call, Result<Request> request, Op op) {
        // A request error rejects at once, on the calling thread, without starting a worker.
        if (!request) return call.reply.reject(request.error());
        // call, the request and op are copied into the worker so they outlive the handler; the
        // scope is compiled there for each call, from this call's permissions, with base-directory
        // variables looked up in directories_.
        call.app.spawn([this, call, request = std::move(request.value()), op = std::move(op)] {
            const fs::CompiledScope scope(scopes_for(call),
                                          [this](std::string_view name) { return directories_.variable(name); });
            // Anything outside the scope is refused with a forbidden path error before op touches
            // the disk.
            auto target = fs::resolve_in_scope(scope, request.base, request.path);
            if (!target) return call.reply.reject(target.error());
            auto answer = op(Target{target.value(), request, scope});
            if (answer)
                call.reply.resolve(std::move(answer.value()));
            else
                call.reply.reject(answer.error());
        });
    };
    // Registers a command whose arguments are a JSON object.
    auto simple = [this, path_command](const char* command, Op op) {
        on(command, [this, path_command, op](shell::ServiceCall& call) {
            path_command(call, json_request(call, directories_), op);
        });
    };

    simple("exists", do_exists);
    simple("read_file", do_read);
    simple("read_text_file", do_read);
    simple("read_dir", do_read_dir);
    simple("mkdir", do_mkdir);
    simple("remove", do_remove);

    on("write_text_file", [this, path_command](shell::ServiceCall& call) {
        // The body is copied once into a shared_ptr, so the operation stays cheap to copy as a
        // std::function and the bytes live as long as the worker needs them.
        auto body = std::make_shared<shell::Bytes>(call.message.bytes());
        path_command(call, body_request(call, directories_), [this, body](const Target& t) {
            // By the file the path ends at, links followed: two names of one
            // file share its lock.
            const auto lock = file_lock(t.path.resolved);
            std::lock_guard hold(*lock);
            return do_write(t, std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
        });
    });

    // Lines: read_text_file_lines opens a reader and answers its id (a
    // number); each read_text_file_lines_next with { rid } answers the next
    // line's bytes without its line end ({ "$bytes": ... }), or null once the
    // file is done, when the reader is closed and its id forgotten.
    simple("read_text_file_lines", [this](const Target& t) -> Result<Json> {
        auto opened = open_regular(t.path.resolved, t.request.path);
        if (!opened) return make_error(opened.error());
        auto reader = std::make_shared<LineReader>();
        // On success fdopen owns the descriptor and ~LineReader's fclose closes it; on failure it
        // is closed here.
        reader->file = ::fdopen(opened.value(), "r");
        if (!reader->file) {
            const int error = errno;
            ::close(opened.value());
            return make_error(failure("open file", t.request.path, error));
        }
        std::lock_guard lock(readers_mutex_);
        // When refused, the new FILE is closed as reader goes out of scope.
        if (readers_.size() >= kMaxLineReaders)
            return make_error("too many open line readers: read one to its end first");
        while (next_rid_ == 0 || readers_.contains(next_rid_)) ++next_rid_;
        const std::uint32_t rid = next_rid_++;
        readers_[rid] = std::move(reader);
        return Json(rid);
    });

    on("read_text_file_lines_next", [this](shell::ServiceCall& call) {
        const Json& args = call.message.args();
        auto rid = args.is_object() ? args.find("rid") : args.end();
        // Checked on the calling thread: no body, and an object whose rid is a non-negative JSON
        // integer up to UINT32_MAX; a float such as 1.0 is refused. rid 0 passes but never names a
        // reader.
        if (call.message.has_bytes() || !args.is_object() || rid == args.end() || !rid->is_number_unsigned() ||
            rid->get<std::uint64_t>() > UINT32_MAX)
            return call.reply.reject(invalid(call.command, "rid", "expected a resource id"));
        const auto id = static_cast<std::uint32_t>(rid->get<std::uint64_t>());
        std::shared_ptr<LineReader> reader;
        {
            std::lock_guard lock(readers_mutex_);
            // The reader is copied out under readers_mutex_, so it stays alive even if another
            // call erases it before this read runs.
            if (auto found = readers_.find(id); found != readers_.end()) reader = found->second;
        }
        if (!reader) return call.reply.reject("unknown resource id: " + std::to_string(id));
        call.app.spawn([this, call, id, reader] {
            // Holding the reader's own mutex keeps reads of one reader in order, each getting the
            // next line.
            std::unique_lock lock(reader->mutex);
            char* line = nullptr;
            std::size_t capacity = 0;
            errno = 0;
            const ssize_t n = ::getline(&line, &capacity, reader->file);
            // getline returns -1 both at the end and on error; ferror tells the two apart.
            const int error = std::ferror(reader->file) ? errno : 0;
            if (n < 0) {
                std::free(line);
                // The reader's mutex is released before readers_mutex_ is taken, so no thread
                // holds both.
                lock.unlock();
                {
                    std::lock_guard readers(readers_mutex_);
                    // Later calls with this id get "unknown resource id"; the FILE closes once the
                    // last copy of reader, this one included, is gone.
                    readers_.erase(id);
                }
                if (error)
                    return call.reply.reject("failed to read line with error: " + std::string(std::strerror(error)));
                return call.reply.resolve(nullptr);
            }
            // The length comes from getline, so bytes after a NUL are kept. "a\r\n" becomes "a"; a
            // last line without a line end is answered whole.
            std::string_view text(line, static_cast<std::size_t>(n));
            if (text.ends_with('\n')) text.remove_suffix(1);
            if (text.ends_with('\r')) text.remove_suffix(1);
            Json answer = bytes_answer(text);
            std::free(line);
            call.reply.resolve(std::move(answer));
        });
    });
}

}  // namespace services
