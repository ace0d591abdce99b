#include "tests/toolbox/support/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <thread>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define X_SESSION_WITH_XCB 1
#endif

namespace windowtest {
namespace {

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

// Whether a client can connect to `display`.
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

// Starts one Xvfb; its display's name, or empty. `server` is its process.
std::string StartXvfb(const QByteArray& program, pid_t& server) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    char name[] = "Xvfb";
    char displayFd[] = "-displayfd";
    char nine[] = "9";
    char screen[] = "-screen";
    char zero[] = "0";
    char size[] = "1024x768x24";
    char noListen[] = "-nolisten";
    char tcp[] = "tcp";
    char* const arguments[] = {name, displayFd, nine, screen, zero, size, noListen, tcp, nullptr};
    // The server writes the number it chose to descriptor 9.
    server = StartQuietChild(program, arguments, [&pipeEnds] { dup2(pipeEnds[1], 9); });
    close(pipeEnds[1]);
    if (server < 0) {
        close(pipeEnds[0]);
        return {};
    }
    std::string number;
    pollfd wait{pipeEnds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 15000) > 0 && read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeEnds[0]);
    if (number.empty()) return {};
    return ":" + number;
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
#endif

}  // namespace

std::string StartVirtualDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return {};
    // A server of an earlier test program that is still ending may remove the socket of a new
    // one that took its number: such a display is given up for another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        pid_t server = -1;
        const std::string display = StartXvfb(xvfb.toLocal8Bit(), server);
        if (!display.empty() && Reachable(display)) return display;
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (WindowManagerRuns(display)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
#else
    (void)display;
#endif
    return false;
}

}  // namespace windowtest
