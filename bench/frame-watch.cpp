// Watches an X display from outside while a program starts, and reports when
// its window first showed something and when the picture stopped changing.
//
//   frame-watch [--watch-ms N] [--tolerance TILES] -- program [args...]
//       starts the program (in a session of its own), prints {"pid":N}, then
//       after N ms one JSON line with the frame times (ms after the exec) and
//       leaves the program running.
//   frame-watch --cover
//       maps a window over the whole screen and keeps it there until killed.
//
// Frames are noticed through the DAMAGE extension, so nothing polls: every
// change of the screen wakes the watcher once, which then grabs the program's
// window (MIT-SHM) and keeps a hash per 16 x 16 tile of it. A frame is blank
// while the window is one colour. The picture has settled at the first frame
// after which no frame differs from the last one in more than the tolerated
// number of tiles (a blinking caret or a pulsing status dot stay below it).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kTile = 16;

double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct Frame {
    double t = 0;
    bool blank = true;
    Rect box;  // what differs from the window's top-left colour, in window coordinates
    std::vector<std::uint64_t> tiles;
};

// The largest viewable top-level window: the program's, on a display of its own.
bool find_window(Display* dpy, Window root, Rect& out) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, root, &root_return, &parent, &children, &count)) return false;
    long best = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput) continue;
        if (a.override_redirect) continue;
        const long area = static_cast<long>(a.width) * a.height;
        if (area > best) {
            best = area;
            out = {a.x, a.y, a.width, a.height};
        }
    }
    if (children) XFree(children);
    return best > 0;
}

Frame analyse(const XImage* img, const Rect& win, const Rect& screen) {
    Frame f;
    const int x0 = std::max(0, win.x), y0 = std::max(0, win.y);
    const int x1 = std::min(screen.w, win.x + win.w), y1 = std::min(screen.h, win.y + win.h);
    if (x1 <= x0 || y1 <= y0) return f;
    const auto pixel = [&](int x, int y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(img->data + static_cast<long>(y) * img->bytes_per_line);
        return row[x] & 0xffffffu;
    };
    const std::uint32_t bg = pixel(x0, y0);
    const int cols = (x1 - x0 + kTile - 1) / kTile, rows = (y1 - y0 + kTile - 1) / kTile;
    f.tiles.assign(static_cast<std::size_t>(cols) * rows, 1469598103934665603ull);
    int bx0 = x1, by0 = y1, bx1 = x0 - 1, by1 = y0 - 1;
    for (int y = y0; y < y1; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(img->data + static_cast<long>(y) * img->bytes_per_line);
        auto* tile_row = &f.tiles[static_cast<std::size_t>((y - y0) / kTile) * cols];
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = row[x] & 0xffffffu;
            std::uint64_t& h = tile_row[(x - x0) / kTile];
            h = (h ^ p) * 1099511628211ull;
            if (p != bg) {
                bx0 = std::min(bx0, x);
                bx1 = std::max(bx1, x);
                by0 = std::min(by0, y);
                by1 = std::max(by1, y);
            }
        }
    }
    f.blank = bx1 < bx0;
    if (!f.blank) f.box = {bx0 - win.x, by0 - win.y, bx1 - bx0 + 1, by1 - by0 + 1};
    return f;
}

int tiles_differing(const Frame& a, const Frame& b) {
    if (a.tiles.size() != b.tiles.size()) return static_cast<int>(std::max(a.tiles.size(), b.tiles.size()));
    int n = 0;
    for (std::size_t i = 0; i < a.tiles.size(); ++i) n += a.tiles[i] != b.tiles[i];
    return n;
}

int cover(Display* dpy) {
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(dpy, screen);
    Window w = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(dpy, w);
    XSync(dpy, False);
    std::printf("{\"cover\":%lu}\n", w);
    std::fflush(stdout);
    signal(SIGTERM, [](int) { std::_Exit(0); });
    while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
    double watch_ms = 8000;
    int tolerance = 12;
    int first_arg = -1;
    bool cover_mode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--watch-ms" && i + 1 < argc) watch_ms = std::atof(argv[++i]);
        else if (arg == "--tolerance" && i + 1 < argc) tolerance = std::atoi(argv[++i]);
        else if (arg == "--cover") cover_mode = true;
        else if (arg == "--") {
            first_arg = i + 1;
            break;
        } else {
            std::fprintf(stderr, "frame-watch: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "frame-watch: cannot open the display\n");
        return 2;
    }
    if (cover_mode) return cover(dpy);
    if (first_arg < 0 || first_arg >= argc) {
        std::fprintf(stderr, "usage: frame-watch [--watch-ms N] [--tolerance TILES] -- program [args...]\n");
        return 2;
    }
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error) || !XShmQueryExtension(dpy)) {
        std::fprintf(stderr, "frame-watch: the display has no DAMAGE or MIT-SHM extension\n");
        return 2;
    }
    const int screen_no = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen_no);
    const Rect screen{0, 0, DisplayWidth(dpy, screen_no), DisplayHeight(dpy, screen_no)};

    XShmSegmentInfo shm{};
    XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen_no), static_cast<unsigned>(DefaultDepth(dpy, screen_no)),
                                  ZPixmap, nullptr, &shm, static_cast<unsigned>(screen.w), static_cast<unsigned>(screen.h));
    if (!img || img->bits_per_pixel != 32) {
        std::fprintf(stderr, "frame-watch: needs a 24-bit display with 32 bits per pixel\n");
        return 2;
    }
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(dpy, &shm);
    XSync(dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);  // goes when both sides detach

    // Every change is reported: with a report only when the damage turns non-empty,
    // the last part of a paint can land in a region already cleared and be missed.
    Damage damage = XDamageCreate(dpy, root, XDamageReportRawRectangles);
    XSync(dpy, False);

    // A window of a program that ran before may still be on its way out.
    Rect stale;
    for (int i = 0; i < 100 && find_window(dpy, root, stale); ++i) usleep(50000);
    if (find_window(dpy, root, stale)) {
        std::fprintf(stderr, "frame-watch: the display already shows a window\n");
        return 2;
    }

    const double t0 = now_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(dpy));
        dup2(STDERR_FILENO, STDOUT_FILENO);  // our stdout carries the report only
        setsid();
        execvp(argv[first_arg], argv + first_arg);
        std::fprintf(stderr, "frame-watch: cannot start %s: %s\n", argv[first_arg], std::strerror(errno));
        std::_Exit(127);
    }
    if (pid < 0) {
        std::fprintf(stderr, "frame-watch: fork failed\n");
        return 2;
    }
    std::printf("{\"pid\":%d}\n", pid);
    std::fflush(stdout);

    std::vector<Frame> frames;
    double mapped_at = -1;
    Rect win;
    const double until = t0 + watch_ms;
    const int fd = ConnectionNumber(dpy);
    while (true) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != damage_event + XDamageNotify) continue;
            const double t = now_ms();
            while (XPending(dpy)) XNextEvent(dpy, &ev);  // one grab covers every change so far
            XDamageSubtract(dpy, damage, None, None);
            if (mapped_at < 0 || win.w == 0) {
                if (!find_window(dpy, root, win)) continue;
                mapped_at = t - t0;
            }
            XShmGetImage(dpy, root, img, 0, 0, AllPlanes);
            Frame f = analyse(img, win, screen);
            f.t = t - t0;
            if (!frames.empty() && tiles_differing(frames.back(), f) == 0) continue;
            frames.push_back(std::move(f));
        }
        const double left = until - now_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left) + 1);
    }

    // Settled: the first frame after the last one that still differs from the end picture.
    double first = -1, settled = -1;
    Rect first_box;
    std::size_t settled_index = frames.size();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].blank && first < 0) {
            first = frames[i].t;
            first_box = frames[i].box;
        }
    }
    if (!frames.empty()) {
        const Frame& last = frames.back();
        settled_index = frames.size() - 1;
        for (std::size_t i = frames.size(); i-- > 0;) {
            if (tiles_differing(frames[i], last) > tolerance) break;
            settled_index = i;
        }
        if (!frames[settled_index].blank) settled = frames[settled_index].t;
    }
    std::printf("{\"mapped\":%.1f,\"first\":%.1f,\"first_box\":[%d,%d,%d,%d],\"settled\":%.1f,\"window\":[%d,%d,%d,%d],\"frames\":[",
                mapped_at, first, first_box.x, first_box.y, first_box.w, first_box.h, settled, win.x, win.y, win.w, win.h);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        std::printf("%s[%.1f,%d,%d,%d,%d,%d]", i ? "," : "", f.t, f.blank ? 1 : 0, f.box.w, f.box.h,
                    i ? tiles_differing(frames[i - 1], f) : -1, tiles_differing(f, frames.back()));
    }
    std::printf("]}\n");
    std::fflush(stdout);

    XDamageDestroy(dpy, damage);
    XShmDetach(dpy, &shm);
    shmdt(shm.shmaddr);
    XCloseDisplay(dpy);
    return 0;
}
