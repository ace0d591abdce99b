// SecureEraseThread: runs one secure erase away from the window thread. It is made with a copy of
// the job, started only once its end is bound to the window, and frees itself when it ends.
#pragma once

#include <QThread>

#include "disklib/drive/drive_route.h"
#include "toolbox/operation_records.h"

class DiskDevice;

class SecureEraseThread : public QThread {
    Q_OBJECT

  public:
    // Takes the drive's route here, on the window thread; from then on the worker only lets the
    // commands write their returned registers into the drive record.
    explicit SecureEraseThread(const SecureEraseJob& job);

  protected:
    // The thread body: the erase, with every exception caught and dropped.
    void run() override;

  private:
    void Execute();
    void RunSecureErase();

    SecureEraseJob job;
    DiskDevice* device;
    DriveRoute route;
};
