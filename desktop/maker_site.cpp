/*
 * Supplies the maker's fixed addresses and settles which registration server the program talks to:
 * RegistrationServer reads the environment anew at each call and leaves the checking to
 * RegistrationServerFrom, which falls back to the built-in server.
 */
#include "desktop/maker_site.h"

#include <QUrl>
#include <QtGlobal>

namespace desktop {

QString MakerWebAddress() {
    return QStringLiteral("www.korvane.example");
}

QString MakerProductPage() {
    return QStringLiteral("www.korvane.example/ssd");
}

QString MakerWebUrl() {
    return QStringLiteral("http://www.korvane.example");
}

QString BuiltInRegistrationServer() {
    return QStringLiteral("http://reg.korvane.example");
}

QString RegistrationServer() {
    return RegistrationServerFrom(qEnvironmentVariable("TARVOLIN_SERVER"));
}

QString RegistrationServerFrom(const QString& overrideValue) {
    QString value = overrideValue.trimmed();
    if (value.isEmpty()) return BuiltInRegistrationServer();
    // Has to come before parsing: QUrl would read "localhost:8080" as scheme "localhost" with path
    // "8080".
    if (!value.contains(QStringLiteral("://"))) value.prepend(QStringLiteral("http://"));
    if (value.endsWith(u'/')) value.chop(1);

    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool sound = url.isValid() && (scheme == u"http" || scheme == u"https") &&
                       !url.host().isEmpty() && url.path().isEmpty() && !url.hasQuery() &&
                       !url.hasFragment() && url.userInfo().isEmpty();
    if (!sound) {
        qWarning("TARVOLIN_SERVER \"%s\" is not an http address of a host; using %s",
                 qUtf8Printable(overrideValue), qUtf8Printable(BuiltInRegistrationServer()));
        return BuiltInRegistrationServer();
    }
    // Rebuilt from the checked parts alone; port() is -1 when none was given, and setPort(-1)
    // leaves it out.
    QUrl server;
    server.setScheme(scheme);
    server.setHost(url.host());
    server.setPort(url.port());
    return server.toString();
}

}  // namespace desktop
