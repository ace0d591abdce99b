#include "tests/toolbox/support/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define X_SESSION_WITH_XCB 1
#endif

namespace windowtest {
namespace {

// Display numbers tried from 0 on; a desktop's own servers keep the lowest ones.
constexpr int kDisplayNumbers = 1000;
// Servers started in vain (on a number that another server took meanwhile) before giving up.
constexpr int kServerStarts = 5;

// Forks a child that runs `program` with `arguments` (null-terminated), quiet, its standard
// output and error to /dev/null, ended when this program ends; `setUp` runs in the child first.
template <typename SetUp>
pid_t StartQuietChild(const QByteArray& program, char* const arguments[], SetUp setUp) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0) return child;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    setUp();
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        dup2(quiet, 1);
        dup2(quiet, 2);
    }
    execv(program.constData(), arguments);
    _exit(127);
}

// Whether a client can connect to `display`: the last guard, a server that does not answer is
// given up for another number.
bool Reachable(const std::string& display) {
#ifdef X_SESSION_WITH_XCB
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
#else
    (void)display;
    return true;
#endif
}

// Whether `path` exists; what cannot be looked at counts as existing.
bool PathExists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

// Whether an X server that does not take our locks may use display `number`: one starting,
// running or still ending keeps its lock file or its socket file until it has let the number go.
bool ServerFilesExist(int number) {
    const std::string digits = std::to_string(number);
    return PathExists("/tmp/.X" + digits + "-lock") || PathExists("/tmp/.X11-unix/X" + digits);
}

// Takes display `number`'s lock without waiting; its descriptor (closed on exec), or -1 when
// another program or server holds it or its file is not a regular file.
int HoldDisplayNumber(int number) {
    const std::string path = DisplayNumberLockPath(number);
    int lock = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 && errno == ENOENT)
        lock = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lock < 0) return -1;
    struct stat status {};
    if (fstat(lock, &status) != 0 || !S_ISREG(status.st_mode) ||
        flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        return -1;
    }
    return lock;
}

// Starts Xvfb on `display` (":n"), handing it `lock` so that the number stays held until the
// server has exited (Xvfb keeps the descriptors it inherits); true once clients can connect.
// `server` is its process.
bool StartXvfb(const QByteArray& program, std::string display, int lock, pid_t& server) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    std::string readyDescriptor = std::to_string(pipeEnds[1]);
    char name[] = "Xvfb";
    char displayFd[] = "-displayfd";
    char screen[] = "-screen";
    char zero[] = "0";
    char size[] = "1024x768x24";
    char noListen[] = "-nolisten";
    char tcp[] = "tcp";
    // A server resets when its last client leaves (the check after the start) and closes a
    // connection that comes meanwhile, such as the program's own.
    char noReset[] = "-noreset";
    // Only the abstract socket: a server ending on this number removes the socket file by its
    // name, whoever's it is by then.
    char unixFile[] = "unix";
    char* const arguments[] = {name,   display.data(), displayFd, readyDescriptor.data(),
                               screen, zero,           size,      noListen,
                               tcp,    noListen,       unixFile,  noReset,
                               nullptr};
    // The server writes its number to the pipe once it is ready.
    server = StartQuietChild(program, arguments, [&pipeEnds, lock] {
        fcntl(pipeEnds[1], F_SETFD, 0);
        fcntl(lock, F_SETFD, 0);
    });
    close(pipeEnds[1]);
    if (server < 0) {
        close(pipeEnds[0]);
        return false;
    }
    std::string written;
    pollfd wait{pipeEnds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 15000) > 0 && read(pipeEnds[0], &c, 1) == 1 && c != '\n') written += c;
    close(pipeEnds[0]);
    return ":" + written == display;
}

#ifdef X_SESSION_WITH_XCB
// Whether a window manager names its check window on the root window of `display`.
bool WindowManagerRuns(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool runs = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        if (atom != nullptr) {
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            runs = property != nullptr && xcb_get_property_value_length(property) == 4;
            std::free(property);
            std::free(atom);
        }
    }
    xcb_disconnect(connection);
    return runs;
}

// The owner of selection `name` on `display`; 0 when it has none or the server cannot be reached.
xcb_window_t SelectionOwner(const std::string& display, const char* name) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    xcb_window_t owner = 0;
    if (xcb_connection_has_error(connection) == 0) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        if (atom != nullptr) {
            xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
                connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            if (reply != nullptr) owner = reply->owner;
            std::free(reply);
            std::free(atom);
        }
    }
    xcb_disconnect(connection);
    return owner;
}

// Whether a compositing manager owns screen 0's selection on `display`.
bool CompositorOwnsScreen(const std::string& display) {
    return SelectionOwner(display, "_NET_WM_CM_S0") != 0;
}
#endif

// Waits up to a minute (a loaded machine starts a server late) until `done` holds; whether it did.
template <typename Condition>
bool WaitUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

#ifdef X_SESSION_WITH_XCB
// Whether `window` sits in a frame of the window manager rather than on the root window.
bool Framed(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const bool framed = tree != nullptr && tree->parent != root;
    std::free(tree);
    return framed;
}

// Whether the window manager on `display` frames a window mapped now. openbox names its check
// window before it reads its first request: a window shown in between waited unmapped until the
// test's deadline, about once in forty starts on a loaded machine.
bool WindowManagerFramesNewWindows(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool framed = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // Mapped afresh each round, so that a request the starting manager let go is made again.
        framed = WaitUntil([&] {
            xcb_unmap_window(connection, probe);
            xcb_map_window(connection, probe);
            xcb_flush(connection);
            const auto round = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < round) {
                if (Framed(connection, probe, screen->root)) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        });
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
    }
    xcb_disconnect(connection);
    return framed;
}
#endif

}  // namespace

unsigned TrayOwner(const std::string& display) {
#ifdef X_SESSION_WITH_XCB
    return SelectionOwner(display, "_NET_SYSTEM_TRAY_S0");
#else
    (void)display;
    return 0;
#endif
}

int StartTrayHost(const std::string& display) {
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty() || display.empty()) return -1;
    char name[] = "trayer";
    char* const arguments[] = {name, nullptr};
    const pid_t child = StartQuietChild(trayer.toLocal8Bit(), arguments,
                                        [&display] { setenv("DISPLAY", display.c_str(), 1); });
    if (child < 0) return -1;
    if (WaitUntil([&display] { return TrayOwner(display) != 0; })) return child;
    StopTrayHost(child);
    return -1;
}

void StopTrayHost(int process) {
    if (process <= 0) return;
    kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
}

std::string DisplayNumberLockPath(int number) {
    return "/tmp/tarvolin-x-display-" + std::to_string(number) + ".lock";
}

std::string StartVirtualDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return {};
    int starts = 0;
    for (int number = 0; number < kDisplayNumbers && starts < kServerStarts; ++number) {
        const int lock = HoldDisplayNumber(number);
        if (lock < 0) continue;
        if (ServerFilesExist(number)) {
            close(lock);
            continue;
        }
        ++starts;
        pid_t server = -1;
        const std::string display = std::string(":").append(std::to_string(number));
        // The lock stays open for as long as this program runs.
        if (StartXvfb(xvfb.toLocal8Bit(), display, lock, server) && Reachable(display))
            return display;
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        close(lock);
    }
    return {};
}

bool StartWindowManager(const std::string& display) {
#ifdef X_SESSION_WITH_XCB
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty() || display.empty()) return false;
    char name[] = "openbox";
    char noSession[] = "--sm-disable";
    char* const arguments[] = {name, noSession, nullptr};
    const pid_t child = StartQuietChild(openbox.toLocal8Bit(), arguments,
                                        [&display] { setenv("DISPLAY", display.c_str(), 1); });
    if (child < 0) return false;
    return WaitUntil([&display] { return WindowManagerRuns(display); }) &&
           WindowManagerFramesNewWindows(display);
#else
    (void)display;
#endif
    return false;
}

CompositingManager::CompositingManager(const std::string& display) : display(display) {
#ifdef X_SESSION_WITH_XCB
    const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (xcompmgr.isEmpty() || display.empty()) return;
    char name[] = "xcompmgr";
    char* const arguments[] = {name, nullptr};
    process = StartQuietChild(xcompmgr.toLocal8Bit(), arguments,
                              [&display] { setenv("DISPLAY", display.c_str(), 1); });
    if (process < 0) return;
    runs = WaitUntil([&display] { return CompositorOwnsScreen(display); });
#endif
}

CompositingManager::~CompositingManager() {
    if (process <= 0) return;
    kill(process, SIGTERM);
    waitpid(process, nullptr, 0);
#ifdef X_SESSION_WITH_XCB
    // The server frees the selection when it has handled the closed connection.
    WaitUntil([this] { return !CompositorOwnsScreen(display); });
#endif
}

}  // namespace windowtest
