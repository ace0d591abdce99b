// An HTTP POST with an empty body that waits for its reply, keeping the window's messages
// flowing meanwhile: the update query.
#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace toolbox {

class WebPost : public QObject {
    Q_OBJECT

  public:
    explicit WebPost(QObject* owner = nullptr);

    // Posts to Server + Action and waits at most `TimeoutMs` for the whole reply. True only for
    // a complete reply with a 2xx status; its body is then Reply().
    bool Execute();
    const QString& Reply() const { return reply; }

    QString Agent = QStringLiteral("WebPost");
    // scheme://host[:port]
    QString Server;
    // Path and query, already encoded.
    QString Action;
    // 0: the scheme's own port.
    int Port = 0;
    int TimeoutMs = 30000;

    // A reply this long is no answer to the query; reading stops there.
    static constexpr qint64 kMaxReplyBytes = 1 << 20;

  private:
    QNetworkAccessManager* network;
    QString reply;
};

}  // namespace toolbox
