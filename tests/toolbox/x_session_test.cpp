// The virtual X display of a window test program: it never takes a number whose earlier server
// is still there, and it answers for as long as the program runs, whatever an earlier server
// that had its number does while it ends.
#include "tests/toolbox/support/x_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>

namespace {

constexpr char kSocketFolder[] = "/tmp/.X11-unix";

std::string SocketPath(int number) {
    return std::string(kSocketFolder) + "/X" + std::to_string(number);
}

std::string ServerLockPath(int number) {
    return "/tmp/.X" + std::to_string(number) + "-lock";
}

bool Exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

int Number(const std::string& display) {
    return std::stoi(display.substr(1));
}

// Whether a server listens on `number`'s abstract socket, read from the kernel's table: a
// connection of ours could make another program's server reset.
bool ServerListens(int number) {
    std::ifstream table("/proc/net/unix");
    const std::string name = " @" + SocketPath(number);
    for (std::string line; std::getline(table, line);)
        if (line.ends_with(name)) return true;
    return false;
}

bool NumberLockHeld(int number) {
    const int lock =
        open(windowtest::DisplayNumberLockPath(number).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) return false;
    const bool held = flock(lock, LOCK_EX | LOCK_NB) != 0;
    close(lock);
    return held;
}

// The lowest display number that no server uses, holds or has left a file for: the one a new
// display takes unless something keeps it.
int FreeNumber() {
    for (int number = 0; number < 1000; ++number)
        if (!Exists(SocketPath(number)) && !Exists(ServerLockPath(number)) &&
            !ServerListens(number) && !NumberLockHeld(number))
            return number;
    return -1;
}

// Whether the server of `display` accepts a connection setup (X11, little-endian, no
// authorisation) on its abstract socket, as a client on Linux first asks it. A server that has
// lost its listener may leave the connection waiting: after half a minute it counts as not.
bool Answers(const std::string& display) {
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = SocketPath(Number(display));
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char status = 0;
    pollfd reply{connection, POLLIN, 0};
    const bool answered =
        connect(connection, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        write(connection, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup) &&
        poll(&reply, 1, 30000) == 1 && read(connection, &status, 1) == 1 && status == 1;
    close(connection);
    return answered;
}

// What keeps a display number from a new server: an earlier server that has it (starting,
// running or still ending) and has left a sign of it.
enum class Sign { NumberLockOfOurs, SocketFile, ServerLockFile };

struct HeldNumberCase {
    const char* name;
    Sign sign;
};

void PrintTo(const HeldNumberCase& heldNumber, std::ostream* out) {
    *out << heldNumber.name;
}

// `sign` of display `number`, made by the test and taken away at its end; a file is removed only
// while it is still the one made here.
class NumberSign {
  public:
    NumberSign(Sign sign, int number) {
        if (sign == Sign::NumberLockOfOurs) HoldNumberLock(number);
        if (sign == Sign::SocketFile) LeaveSocketFile(number);
        if (sign == Sign::ServerLockFile) LeaveServerLockFile(number);
        struct stat status {};
        if (made && !file.empty() && lstat(file.c_str(), &status) == 0) inode = status.st_ino;
    }

    ~NumberSign() {
        struct stat status {};
        if (inode != 0 && lstat(file.c_str(), &status) == 0 && status.st_ino == inode)
            unlink(file.c_str());
        if (descriptor >= 0) close(descriptor);
        if (madeSocketFolder) rmdir(kSocketFolder);
    }

    NumberSign(const NumberSign&) = delete;
    NumberSign& operator=(const NumberSign&) = delete;

    bool made = false;

  private:
    void HoldNumberLock(int number) {
        descriptor = open(windowtest::DisplayNumberLockPath(number).c_str(),
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        made = descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    }

    // A socket file without a listener: what a server leaves between closing its sockets and
    // removing the file.
    void LeaveSocketFile(int number) {
        // A machine where no server has listened on a socket file yet has no socket folder; it
        // is made as a server makes it, and goes again with the sign.
        if (mkdir(kSocketFolder, 01777) == 0) {
            madeSocketFolder = true;
            chmod(kSocketFolder, 01777);
        }
        file = SocketPath(number);
        descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, file.c_str());
        made = descriptor >= 0 &&
               bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    // An X lock file names its server's process in ten columns.
    void LeaveServerLockFile(int number) {
        file = ServerLockPath(number);
        descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
        made = descriptor >= 0 && write(descriptor, text, length) == length;
    }

    int descriptor = -1;
    std::string file;
    ino_t inode = 0;
    bool madeSocketFolder = false;
};

class XSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
    }
};

class HeldNumberTest : public XSessionTest, public testing::WithParamInterface<HeldNumberCase> {};

TEST_P(HeldNumberTest, ANewDisplayLeavesTheNumberAndAnswers) {
    const int number = FreeNumber();
    ASSERT_GE(number, 0);
    const NumberSign sign(GetParam().sign, number);
    ASSERT_TRUE(sign.made);

    const std::string display = windowtest::StartVirtualDisplay();

    ASSERT_FALSE(display.empty());
    EXPECT_NE(Number(display), number);
    EXPECT_TRUE(Answers(display));
}

INSTANTIATE_TEST_SUITE_P(
    XSession, HeldNumberTest,
    testing::Values(HeldNumberCase{"AnEarlierProgramOfOursWhoseServerIsStillEnding",
                                   Sign::NumberLockOfOurs},
                    HeldNumberCase{"TheSocketFileOfAServerStillEnding", Sign::SocketFile},
                    HeldNumberCase{"TheLockFileOfAServerStarting", Sign::ServerLockFile}),
    [](const testing::TestParamInfo<HeldNumberCase>& info) { return info.param.name; });

// A client that comes just as the last one leaves, as the window tests' own connection comes
// after the start's check: a server that resets then closed the new connection with the old.
TEST_F(XSessionTest, ADisplayServesEachClientThatComesAsTheLastOneLeaves) {
    const std::string display = windowtest::StartVirtualDisplay();
    ASSERT_FALSE(display.empty());

    for (int client = 0; client < 50; ++client) ASSERT_TRUE(Answers(display)) << client;
}

// An earlier server that had the number removes the socket file by its name as it ends: the
// display answers without it, also once its last client has left.
TEST_F(XSessionTest, ADisplayAnswersAfterAnEndingServerRemovedTheSocketFileOfItsNumber) {
    const std::string display = windowtest::StartVirtualDisplay();
    ASSERT_FALSE(display.empty());

    unlink(SocketPath(Number(display)).c_str());

    EXPECT_TRUE(Answers(display));
    EXPECT_TRUE(Answers(display));
}

}  // namespace
