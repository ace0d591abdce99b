// Downloads files over http or https in the background with a progress window. A file appears
// under its name only when it arrived whole; until then it is written to a partial file beside
// it, which a failed or cancelled download removes. No download brings more than `MaxBytes`, nor
// more than an ordinary user may still write on the target's file system: the limit is taken
// before the request, a reply that announces more is refused, and one that sends more (with or
// without an announced length) is cut.
#pragma once

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "toolbox/download_window.h"

class QNetworkAccessManager;
class QWidget;

namespace toolbox {

class DownloadFile;
class DownloadFolder;

// The most a download may bring: far above any firmware package (a few MiB), and a bound on
// what a server that sends no length, or a man in the middle, can make a root process write.
inline constexpr qint64 kMaxDownloadBytes = 256LL * 1024 * 1024;

struct WebCopyItem {
    QString URL;
    QString TargetDir;
    QString TargetFilename;
    // The target folder already opened (see DownloadFolder::Open); empty: TargetDir is opened.
    std::shared_ptr<DownloadFolder> Folder;
};

class WebCopy : public QObject {
    Q_OBJECT

  public:
    // The progress window is a child window of `owner`.
    explicit WebCopy(QWidget* owner);
    ~WebCopy() override;

    std::vector<WebCopyItem> Items;
    // The owner's mark; the copy itself never reads it.
    int Tag = 0;
    QString Agent = QStringLiteral("WebCopy");
    // A download that receives nothing for this long fails.
    int NoDataTimeoutMs = 30000;
    qint64 MaxBytes = kMaxDownloadBytes;
    // What may still be written in a folder; the folder's own answer unless a test says otherwise.
    std::function<qint64(const DownloadFolder&)> AvailableBytes;
    static constexpr int kMaxRedirects = 5;

    // Starts downloading the items one after the other and returns. copyDone follows, once,
    // however the copy ends.
    void ThreadExecute();
    bool Running() const { return running; }
    // Every item of the last copy arrived whole and was saved under its name.
    bool Completed() const { return completed; }
    // The user cancelled the last copy.
    bool Cancelled() const { return cancelled; }
    // Shown while a copy runs; null before the first.
    QProgressDialog* ProgressWindow() const { return progressWindow; }

  signals:
    // The user cancelled in the progress window; copyDone follows.
    void copyCancel();
    // The copy has ended, completed, failed or cancelled.
    void copyDone();

  private:
    void StartItem();
    void OnHeaders();
    void OnReadyRead();
    void OnProgress(qint64 received, qint64 total);
    void OnFinished();
    void OnCancel();
    void Finish(bool allCompleted);
    // Whether `reply`'s body so far is the file itself, not that of a redirect or an error.
    static bool CarriesFile(const QNetworkReply* reply);
    void ShowProgressWindow(const WebCopyItem& item);

    QWidget* owner;
    QNetworkAccessManager* network;
    QPointer<DownloadWindow> progressWindow;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<DownloadFile> target;
    std::size_t itemIndex = 0;
    // The most this item may bring, and what it brought: the file's bytes, and the bodies of
    // replies that carry no file (an error page), which are dropped.
    qint64 limitBytes = 0;
    qint64 receivedBytes = 0;
    qint64 droppedBytes = 0;
    bool overLimit = false;
    QElapsedTimer itemClock;
    bool writeFailed = false;
    bool running = false;
    bool completed = false;
    bool cancelled = false;
};

}  // namespace toolbox
