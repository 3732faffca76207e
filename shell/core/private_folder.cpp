#include "private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>

namespace shell {

Result<void> make_private_folder(const std::string& path) {
    // g_mkdir_with_parents applies the umask on top of the mode it is given,
    // which can only take bits away from 0700.
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
        return make_error("cannot create " + path + ": " + std::strerror(errno));
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return make_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    Result<void> done;
    if (::fstat(fd, &st) != 0) {
        done = make_error("cannot inspect " + path + ": " + std::strerror(errno));
    } else if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0) {
        done = make_error("cannot narrow " + path + ": " + std::strerror(errno));
    }
    ::close(fd);
    return done;
}

}  // namespace shell
