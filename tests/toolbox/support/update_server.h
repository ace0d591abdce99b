// A small HTTP/1.1 server on 127.0.0.1 for the window tests: it runs in a thread of its own, as a
// remote server would, records every request and answers each path as the test tells it: a
// body with a status, after a delay, cut off, or stalled.
//
//   windowtest::UpdateServer server;
//   server.Answer("/file_compare.asp", {.body = "DownLoadURL=NULL<br/>"});
//   windowtest::ServerOverride pointAtIt(server.Address());
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QTcpServer;

namespace windowtest {

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

struct RecordedRequest {
    QByteArray requestLine;  // e.g. "POST /file_compare.asp?FWNAME=W1X00100 HTTP/1.1"
    QByteArray method;
    QByteArray target;   // path and query as sent
    HeaderList headers;  // in their order, names as sent
    QByteArray body;

    // The value of the first header called `name` (any case); empty when there is none.
    QByteArray Header(const QByteArray& name) const;
    bool HasHeader(const QByteArray& name) const;
};

struct ServerAnswer {
    int status = 200;
    QByteArray body;
    HeaderList headers;  // sent besides Content-Length and Connection, e.g. Location
    int delayMs = 0;     // before the first byte of the answer
    // Only this many bytes of the body are sent (-1: all); Content-Length still gives the whole.
    qint64 sendBytes = -1;
    // The Content-Length sent: the body's size unless given here; none at all when
    // `announceLength` is false (the body then ends where the connection closes).
    qint64 announcedLength = -1;
    bool announceLength = true;
    // After a shortened body: close the connection (a cut-off download), or keep it open and
    // silent (a stalled one).
    bool closeWhenCut = true;
};

class UpdateServer {
  public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    quint16 Port() const { return port; }
    // "http://127.0.0.1:<port>"
    QString Address() const;
    // Address() + path
    QString Url(const QString& path) const;

    // Requests for `path` (the target without its query) get `answer`; unknown paths get 404.
    void Answer(const QByteArray& path, ServerAnswer answer);
    std::vector<RecordedRequest> Requests() const;
    // How many requests have arrived whole.
    std::size_t RequestCount() const;

    // A port on 127.0.0.1 on which nothing listens.
    static quint16 ClosedPort();

  private:
    void Accept();
    // Runs on the server's thread once a request has arrived whole.
    ServerAnswer AnswerFor(const RecordedRequest& request);

    QThread thread;
    QObject threadAnchor;  // lives in `thread`; runs what the server does there
    QTcpServer* listener = nullptr;
    quint16 port = 0;
    mutable std::mutex lock;
    std::map<QByteArray, ServerAnswer> answers;
    std::vector<RecordedRequest> requests;
};

// Points the program's registration server (TARVOLIN_SERVER) at `address` while it lives.
class ServerOverride {
  public:
    explicit ServerOverride(const QString& address);
    ~ServerOverride();
    ServerOverride(const ServerOverride&) = delete;
    ServerOverride& operator=(const ServerOverride&) = delete;

  private:
    bool wasSet;
    QByteArray previous;
};

}  // namespace windowtest
