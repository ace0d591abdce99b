// The maker's addresses. Every host lies under the reserved ".example" domain. TARVOLIN_SERVER
// (scheme, host and port, e.g. "http://127.0.0.1:8080") replaces the registration server, which
// also answers the update query, so that tests talk to a server they start themselves.
#pragma once

#include <QString>

namespace desktop {

// The maker's web site as the texts and the link label show it.
QString MakerWebAddress();  // "www.korvane.example"
// The product page named by the low-health message.
QString MakerProductPage();  // "www.korvane.example/ssd"
// The same two as addresses a browser opens.
QString MakerWebUrl();  // "http://www.korvane.example"

// The registration server built into the program: "http://reg.korvane.example".
QString BuiltInRegistrationServer();

// The registration and update server as scheme://host[:port], without a trailing slash:
// TARVOLIN_SERVER when it is set and sound, else the built-in one.
QString RegistrationServer();

// The rule behind RegistrationServer for a given value of TARVOLIN_SERVER: blanks around it are
// dropped, a value without a scheme is taken as http, a trailing "/" is dropped. An empty value
// gives the built-in server; so does a value that is not an http or https address of a host
// (it has a path, query, user or another scheme), after a warning.
QString RegistrationServerFrom(const QString& overrideValue);

}  // namespace desktop
