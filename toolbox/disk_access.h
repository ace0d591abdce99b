// DiskAccess: the worker thread of one media-test run. It is made suspended, given the drive
// record, the window's drive object and the two test records, binds the drive object's
// synchronise call to the window thread, and only then starts. Its body runs the front end that
// the parameter record's test kind names and stores the result in the reply record; when it has
// ended, the reply record's completion call runs on the window thread and the thread frees
// itself.
#pragma once

#include <QThread>
#include <cstdint>

#include "toolbox/operation_records.h"

class DiskDevice;
struct _HARD_DRIVE;

class DiskAccess : public QThread {
    Q_OBJECT

  public:
    DiskAccess(_HARD_DRIVE* drive, DiskDevice* device, PARAM_LIST* paramList,
               REPLY_LIST* replyList);

    // The stop request, on the window thread: the drive object's stop flag, which the test polls.
    void Cancel();

    // The route flags of a drive, by its bus text, as every drive operation derives them;
    // the direct-port flag is always 0.
    static void GetRouteFlags(const _HARD_DRIVE& drive, std::uint8_t& scsiFlag,
                              std::uint8_t& directPortFlag, std::uint8_t& bridgeFlag,
                              std::uint8_t& raidFlag);

  protected:
    void run() override;

  private:
    void Execute();
    void NameThread();
    // On the window thread, after Execute has returned: the completion call.
    void TestDone();

    _HARD_DRIVE* drive;
    DiskDevice* device;
    PARAM_LIST* paramList;
    REPLY_LIST* replyList;
};
