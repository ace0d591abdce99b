/*
 * Turns an asynchronous POST into a blocking call by running a local event loop until the reply
 * finishes, grows too long or the deadline passes. The body is gathered as it arrives and
 * published only after the outcome has been judged. Other events are handled during the wait, so
 * callers must expect their own handlers to run before Execute returns.
 */
#include "toolbox/web_post.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace toolbox {

WebPost::WebPost(QObject* owner) : QObject(owner), network(new QNetworkAccessManager(this)) {}

bool WebPost::Execute() {
    // Cleared first, so a failed call leaves an empty Reply() and not the previous answer.
    reply.clear();
    QUrl url(Server + Action);
    if (Port > 0) url.setPort(Port);
    if (!url.isValid() || url.host().isEmpty()) return false;

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, Agent);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    // A redirected POST is no answer to the query.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    QPointer<QNetworkReply> answer = network->post(request, QByteArray());
    QByteArray body;
    bool tooLong = false;
    QEventLoop waiting;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &waiting, &QEventLoop::quit);
    connect(answer, &QNetworkReply::finished, &waiting, &QEventLoop::quit);
    connect(answer, &QNetworkReply::readyRead, &waiting, [&] {
        body += answer->readAll();
        // Exactly 1,048,576 bytes still pass; one more ends the wait.
        if (body.size() > kMaxReplyBytes) {
            tooLong = true;
            waiting.quit();
        }
    });
    // Limits the whole exchange, not the gaps between data. A reply already finished must skip the
    // loop, as its signal would not come again.
    deadline.start(TimeoutMs);
    if (!answer->isFinished()) waiting.exec();

    const bool finished = answer->isFinished() && !tooLong;
    if (!finished) answer->abort();
    if (answer->isOpen()) body += answer->readAll();
    const int status = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool complete =
        finished && answer->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    answer->deleteLater();
    if (!complete) return false;
    reply = QString::fromUtf8(body);
    return true;
}

}  // namespace toolbox
