/*
 * Serves HTTP from a thread of its own, so that the test's thread may block or run its own event
 * loop meanwhile. Each connection carries one request: Accept gathers its bytes until head and
 * body are whole, AnswerFor records it and picks the answer, and a timer on the socket writes that
 * answer after its delay. The two threads share the table of answers and the recorded requests
 * under one mutex. An answer has to be set before its request has arrived whole, otherwise the
 * path gets a 404.
 */
#include "tests/toolbox/support/update_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>

namespace windowtest {

namespace {

const QByteArray kHeaderEnd = "\r\n\r\n";

// Requests larger than this are not from the program under test.
constexpr qsizetype kMaxRequestBytes = 1 << 20;

QByteArray ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// The head of a request (request line and headers) as far as it has arrived; false until the
// blank line that ends it.
bool ParseHead(const QByteArray& head, RecordedRequest& request) {
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty()) return false;
    request.requestLine = lines[0].trimmed();
    const QList<QByteArray> parts = request.requestLine.split(' ');
    // Exactly three parts are accepted: "GET /a HTTP/1.1" gives method GET and target /a, while a
    // doubled space yields an empty fourth part and refuses the head.
    if (parts.size() != 3) return false;
    request.method = parts[0];
    request.target = parts[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) return false;
        request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return true;
}

QByteArray AnswerHead(const ServerAnswer& answer) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                      ReasonPhrase(answer.status) + "\r\n";
    if (answer.announceLength) {
        // A given length may contradict the body: with announcedLength 50 and a body of 10 bytes,
        // the client is told to expect 40 bytes that are not sent. Zero counts as given.
        const qint64 length =
            answer.announcedLength >= 0 ? answer.announcedLength : answer.body.size();
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    head += "Connection: close\r\n";
    bool typed = false;
    for (const auto& [name, value] : answer.headers) {
        head += name + ": " + value + "\r\n";
        typed = typed || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    // The default type is left out when the test supplied one in any letter case, so the header is
    // not sent twice.
    if (!typed) head += "Content-Type: text/html\r\n";
    return head + "\r\n";
}

}  // namespace

QByteArray RecordedRequest::Header(const QByteArray& name) const {
    for (const auto& [headerName, value] : headers)
        if (headerName.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

bool RecordedRequest::HasHeader(const QByteArray& name) const {
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

UpdateServer::UpdateServer() {
    // Calls invoked on the anchor run in the thread it belongs to. Without this move, the blocking
    // call below would wait for the very thread that makes it.
    threadAnchor.moveToThread(&thread);
    thread.start();
    // Blocking until the lambda has run means that the port is known when the constructor returns,
    // so Address can be used at once.
    QMetaObject::invokeMethod(
        &threadAnchor,
        [this] {
            listener = new QTcpServer;
            if (listener->listen(QHostAddress::LocalHost, 0)) port = listener->serverPort();
            QObject::connect(listener, &QTcpServer::newConnection, listener, [this] { Accept(); });
        },
        Qt::BlockingQueuedConnection);
}

UpdateServer::~UpdateServer() {
    // The listener and its connections (with their pending delayed answers) go in their thread.
    QMetaObject::invokeMethod(
        &threadAnchor, [this] { delete listener; }, Qt::BlockingQueuedConnection);
    // The loop has to run until the listener is deleted, because the blocking call above is
    // carried out by it. The wait then ensures that the thread has ended before its QThread member
    // is destroyed.
    thread.quit();
    thread.wait();
}

QString UpdateServer::Address() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QString UpdateServer::Url(const QString& path) const {
    return Address() + path;
}

void UpdateServer::Answer(const QByteArray& path, ServerAnswer answer) {
    std::lock_guard guard(lock);
    answers[path] = std::move(answer);
}

std::vector<RecordedRequest> UpdateServer::Requests() const {
    std::lock_guard guard(lock);
    return requests;
}

std::size_t UpdateServer::RequestCount() const {
    std::lock_guard guard(lock);
    return requests.size();
}

// Returns a copy made under the lock, so an answer replaced later does not change one already
// waiting for its delay. The query is cut for the lookup only: "/a?x=1" finds "/a", but the
// recorded target keeps it.
ServerAnswer UpdateServer::AnswerFor(const RecordedRequest& request) {
    std::lock_guard guard(lock);
    requests.push_back(request);
    const qsizetype queryAt = request.target.indexOf('?');
    const QByteArray path = queryAt < 0 ? request.target : request.target.left(queryAt);
    const auto found = answers.find(path);
    if (found != answers.end()) return found->second;
    ServerAnswer missing;
    missing.status = 404;
    missing.body = "no such page";
    return missing;
}

void UpdateServer::Accept() {
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        // One request may arrive over several readyRead signals; the buffer is shared with the
        // handler so that it outlasts this loop.
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            *received += socket->readAll();
            const qsizetype headEnd = received->indexOf(kHeaderEnd);
            if (headEnd < 0) {
                if (received->size() > kMaxRequestBytes) socket->abort();
                return;
            }
            RecordedRequest request;
            if (!ParseHead(received->left(headEnd), request)) {
                socket->abort();
                return;
            }
            // A missing header converts to 0, so a request without a body is whole as soon as its
            // head is.
            const qsizetype bodyLength = request.Header("Content-Length").toLongLong();
            const qsizetype bodyStart = headEnd + kHeaderEnd.size();
            // With the blank line found at 100 and a length of 20, the body starts at 104 and the
            // handler waits until 124 bytes are there.
            if (received->size() - bodyStart < bodyLength) return;
            request.body = received->mid(bodyStart, bodyLength);
            // One request per connection; what else comes is not read.
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);

            const ServerAnswer answer = AnswerFor(request);
            // The socket is the timer's context, so an answer still pending when the socket is
            // deleted is dropped instead of written to it.
            QTimer::singleShot(answer.delayMs, socket, [socket, answer] {
                socket->write(AnswerHead(answer));
                const bool cut = answer.sendBytes >= 0 && answer.sendBytes < answer.body.size();
                socket->write(cut ? answer.body.left(answer.sendBytes) : answer.body);
                // Disconnecting first sends what is still buffered. A stalled answer skips it, so
                // the client keeps waiting on an open connection.
                if (!cut || answer.closeWhenCut) socket->disconnectFromHost();
            });
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

quint16 UpdateServer::ClosedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    const quint16 free = probe.serverPort();
    probe.close();
    return free;
}

// Whether the variable existed is kept apart from its value, since qgetenv returns an empty array
// both for an unset variable and for an empty one.
ServerOverride::ServerOverride(const QString& address)
    : wasSet(qEnvironmentVariableIsSet("TARVOLIN_SERVER")), previous(qgetenv("TARVOLIN_SERVER")) {
    qputenv("TARVOLIN_SERVER", address.toUtf8());
}

ServerOverride::~ServerOverride() {
    if (wasSet)
        qputenv("TARVOLIN_SERVER", previous);
    else
        qunsetenv("TARVOLIN_SERVER");
}

}  // namespace windowtest
