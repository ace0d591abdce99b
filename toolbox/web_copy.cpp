/*
 * Works through a list of downloads one at a time, driven by the signals of the network reply once
 * a request is out. Starting an item checks its address, the room and the target file, sends the
 * request and returns. The data handlers then hold the limit and write what arrives, and the
 * finish handler keeps or discards the file and starts the next item. A handler that meets a limit
 * or a write error sets a flag and aborts the reply, leaving the verdict to the finish handler.
 * The first failure ends the whole list, and Items must stay unchanged while a copy runs.
 */
#include "toolbox/web_copy.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QUrl>
#include <QWidget>
#include <algorithm>

#include "toolbox/download_folder.h"
#include "toolbox/download_window.h"
#include "toolbox/update_offer.h"

namespace toolbox {

namespace {

// Rounds up, so a file of 1 byte shows as 1 KB and 1025 bytes as 2 KB; only 0 gives 0 KB.
QString KiloBytes(qint64 bytes) {
    return QString::number((bytes + 1023) / 1024) + QStringLiteral(" KB");
}

// Minutes are not split into hours: 125 seconds give "2:05", 3700 give "61:40".
QString Duration(qint64 seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

}  // namespace

WebCopy::WebCopy(QWidget* ownerWindow)
    : QObject(ownerWindow),
      AvailableBytes([](const DownloadFolder& folder) { return folder.AvailableBytes(); }),
      owner(ownerWindow),
      network(new QNetworkAccessManager(this)) {}

WebCopy::~WebCopy() {
    // The owner is going away: end quietly, leaving no partial file and telling no one.
    if (reply) {
        // Disconnected first, because abort() emits finished and would otherwise run OnFinished on
        // an object being destroyed.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    target.reset();
    delete progressWindow.data();
}

// A call during a running copy is ignored. An empty list counts as a failed copy, yet still
// announces copyDone.
void WebCopy::ThreadExecute() {
    if (running) return;
    running = true;
    completed = false;
    cancelled = false;
    itemIndex = 0;
    if (Items.empty()) {
        Finish(false);
        return;
    }
    StartItem();
}

void WebCopy::StartItem() {
    const WebCopyItem& item = Items[itemIndex];
    receivedBytes = 0;
    droppedBytes = 0;
    overLimit = false;
    writeFailed = false;
    if (!IsDownloadAddress(item.URL)) {
        Finish(false);
        return;
    }
    std::shared_ptr<DownloadFolder> folder =
        item.Folder ? item.Folder : DownloadFolder::Open({item.TargetDir, {}, std::nullopt});
    // Room is looked at before anything is asked for: root would write into the file system's
    // reserve, so only what an ordinary user may still write counts.
    const qint64 available = folder ? AvailableBytes(*folder) : 0;
    // A negative answer sets no bound of its own, so MaxBytes alone applies; 100 MiB free under a
    // maximum of 256 MiB gives 100 MiB. A folder that could not be opened counts as 0 and stops
    // here, before DownloadFile would be given a null folder.
    limitBytes = available < 0 ? MaxBytes : std::min(MaxBytes, available);
    if (limitBytes <= 0) {
        Finish(false);
        return;
    }
    target = std::make_unique<DownloadFile>(folder, item.TargetFilename);
    if (!target->Open()) {
        target.reset();
        Finish(false);
        return;
    }

    QNetworkRequest request{QUrl(item.URL, QUrl::StrictMode)};
    request.setHeader(QNetworkRequest::UserAgentHeader, Agent);
    // Unpacked bodies would not match the Content-Length the completeness check relies on.
    request.setRawHeader("Accept-Encoding", "identity");
    // Under this policy a redirect waits until redirectAllowed is emitted, which the handler below
    // does after looking at the new address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(NoDataTimeoutMs);

    reply = network->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, &WebCopy::OnHeaders);
    connect(reply, &QNetworkReply::readyRead, this, &WebCopy::OnReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &WebCopy::OnProgress);
    connect(reply, &QNetworkReply::finished, this, &WebCopy::OnFinished);
    connect(reply, &QNetworkReply::redirected, this, [this](const QUrl& next) {
        // Only on to another web address: never a file:, ftp: or other scheme.
        if (IsDownloadAddress(next.toString(QUrl::FullyEncoded)))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    itemClock.start();
    ShowProgressWindow(item);
}

// A reply without an HTTP status, such as a failed connection, reads as 0 and so carries no file.
bool WebCopy::CarriesFile(const QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

void WebCopy::OnHeaders() {
    if (!reply || !CarriesFile(reply)) return;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > limitBytes) {
        overLimit = true;
        reply->abort();
    }
}

void WebCopy::OnReadyRead() {
    // OnFinished calls this once more after an abort; the two flags keep that late call from
    // writing further data.
    if (!reply || !target || overLimit || writeFailed) return;
    const QByteArray data = reply->readAll();
    if (data.isEmpty()) return;
    if (!CarriesFile(reply)) {
        // Not written, but an endless error page must not keep the copy running either.
        droppedBytes += data.size();
        if (droppedBytes > limitBytes) {
            overLimit = true;
            reply->abort();
        }
        return;
    }
    // Counted on what arrives, whatever length the reply announced or failed to announce.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 allowed =
        announced.isValid() ? std::min(limitBytes, announced.toLongLong()) : limitBytes;
    // Tested before writing, so the excess never reaches the file: with 1000 allowed and 900
    // received, a block of 100 passes and one of 101 ends the download.
    if (receivedBytes + data.size() > allowed) {
        overLimit = true;
        reply->abort();
        return;
    }
    receivedBytes += data.size();
    if (!target->Write(data)) {
        writeFailed = true;
        reply->abort();
    }
}

void WebCopy::OnProgress(qint64 received, qint64 total) {
    if (!progressWindow) return;
    const WebCopyItem& item = Items[itemIndex];
    const qint64 elapsedSeconds = itemClock.elapsed() / 1000;
    QString lines = QStringLiteral("Downloading\nFile : ") + item.TargetFilename +
                    QStringLiteral("\nto ") + item.TargetDir + QStringLiteral("\nProgress : ") +
                    KiloBytes(received);
    if (total > 0) lines += QStringLiteral(" of ") + KiloBytes(total);
    // Whole seconds are used, so no rate appears during the first one. With 3,000,000 of 9,000,000
    // bytes after 3 seconds the rate is 1,000,000 and the time left "0:06"; a rate of 0 would
    // divide by zero.
    if (elapsedSeconds > 0) {
        const qint64 rate = received / elapsedSeconds;
        lines += QStringLiteral("\nTransfer rate : ") + KiloBytes(rate) + QStringLiteral("/s");
        if (total > 0 && rate > 0)
            lines +=
                QStringLiteral("\nEstimated time left : ") + Duration((total - received) / rate);
    }
    lines += QStringLiteral("\nElapsed time : ") + Duration(elapsedSeconds);
    progressWindow->ShowLines(lines);
    if (total > 0) {
        progressWindow->setMaximum(100);
        progressWindow->setValue(static_cast<int>(received * 100 / total));
    }
}

void WebCopy::OnFinished() {
    if (!reply) return;
    // Fetches what is still buffered before the byte count is compared with the announced length.
    if (reply->isOpen()) OnReadyRead();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    bool whole = !cancelled && !writeFailed && !overLimit &&
                 reply->error() == QNetworkReply::NoError && CarriesFile(reply) &&
                 (!announced.isValid() || announced.toLongLong() == receivedBytes);
    // Deleted later because this runs inside the reply's own signal. Clearing the pointer turns a
    // repeated finished into a no-op and frees it for the next item.
    reply->deleteLater();
    reply = nullptr;
    if (whole)
        whole = target->Commit();
    else
        target->Cancel();
    target.reset();
    // The index advances only after a successful commit; after the last item it equals the list's
    // size and the copy ends as completed.
    if (whole && ++itemIndex < Items.size()) {
        StartItem();
        return;
    }
    Finish(whole);
}

void WebCopy::OnCancel() {
    // The window's canceled and rejected signals both lead here; the flag lets only the first
    // count. It is set before abort() so that OnFinished sees it and discards the file.
    if (!running || cancelled) return;
    cancelled = true;
    emit copyCancel();
    if (reply) reply->abort();
}

void WebCopy::Finish(bool allCompleted) {
    completed = allCompleted;
    // Cleared before the window is hidden, so a late cancel is ignored, and before copyDone, so
    // its receiver may start another copy.
    running = false;
    if (progressWindow) {
        progressWindow->hide();
        progressWindow->deleteLater();
        progressWindow = nullptr;
    }
    // After the caller of ThreadExecute has returned, and on the window thread.
    QMetaObject::invokeMethod(
        this, [this] { emit copyDone(); }, Qt::QueuedConnection);
}

void WebCopy::ShowProgressWindow(const WebCopyItem& item) {
    if (progressWindow) progressWindow->deleteLater();
    progressWindow = new DownloadWindow(owner);
    progressWindow->setObjectName(QStringLiteral("WebCopyProgress"));
    progressWindow->setWindowTitle(QStringLiteral("Downloading"));
    progressWindow->setLabelText(QStringLiteral("Downloading\nFile : ") + item.TargetFilename);
    progressWindow->setCancelButtonText(QStringLiteral("Cancel"));
    // Reaching 100 would otherwise reset and hide the dialog while the file is still to be
    // committed; Finish takes it down instead.
    progressWindow->setAutoClose(false);
    progressWindow->setAutoReset(false);
    // Until the size is known the bar only shows that something happens.
    progressWindow->setRange(0, 0);
    connect(progressWindow, &QProgressDialog::canceled, this, &WebCopy::OnCancel);
    connect(progressWindow, &QDialog::rejected, this, &WebCopy::OnCancel);
    progressWindow->show();
}

}  // namespace toolbox
