// A real X display for the window tests that need a screen: a virtual X server of the test
// program and, for what only shows under one, a window manager on it. Both end with the program.
#pragma once

#include <string>

namespace windowtest {

// Starts Xvfb on a display number that no other server uses, holds or has left files for, and
// returns the display's name (":n"); empty when Xvfb is not installed or does not start. The
// number stays held until that server has exited, so no later server takes it while it is still
// ending; the server listens only on its abstract socket, which no other process can remove, and
// never resets, so a client that comes as the last one leaves is served.
std::string StartVirtualDisplay();

// The file whose flock holds display `number` among the window tests' programs: taken by the
// program and inherited by its Xvfb, it is free again only once both have ended.
std::string DisplayNumberLockPath(int number);

// Starts openbox on `display` and waits until it manages the screen (its check window is named
// on the root window and a new window comes in its frame); false when openbox is not installed
// or has not done so within a minute.
bool StartWindowManager(const std::string& display);

// Starts trayer, a notification area, on `display` and waits until it owns the screen's tray
// selection (_NET_SYSTEM_TRAY_S0); its process, or -1 when trayer is not installed or has not
// done so within ten seconds. It ends with the program unless StopTrayHost ends it first.
int StartTrayHost(const std::string& display);

// Kills the tray host `process` and waits until it has ended: its windows go with it.
void StopTrayHost(int process);

// The window that owns the screen's tray selection on `display`; 0 while no tray host runs.
unsigned TrayOwner(const std::string& display);

// xcompmgr, a compositing manager, on a display while this object lives: the constructor starts
// it and waits until it owns the screen's compositing-manager selection (at most ten seconds),
// the destructor ends it and waits until the selection is free again.
class CompositingManager {
  public:
    explicit CompositingManager(const std::string& display);
    ~CompositingManager();
    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

    // Whether it owns the selection; false when xcompmgr is not installed or did not start.
    bool Runs() const { return runs; }

  private:
    std::string display;
    int process = -1;
    bool runs = false;
};

}  // namespace windowtest
