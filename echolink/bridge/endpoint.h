#pragma once

#include <QString>

#include <sys/types.h>

// The bridge's listening socket, made safe for a per-user endpoint: the
// directory is ours with mode 0700, the socket file 0600, a stale socket left
// by a crashed bridge is replaced, a live one is never stolen.
struct Endpoint {
    int fd = -1;
    QString path;
    ino_t inode = 0;
};

bool openEndpoint(const QString& path, Endpoint& out, QString* error);

// Removes the socket file if it is still the one openEndpoint made.
void removeEndpoint(const Endpoint& endpoint);
