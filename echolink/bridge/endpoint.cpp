/*
 * Creates and removes the bridge's Unix listening socket. openEndpoint makes the path absolute,
 * checks its length, makes sure the parent directory belongs to the effective uid with no group or
 * other access, and removes an existing socket only when nobody answers on it. It then binds, sets
 * the file to 0600, listens, and records the inode. removeEndpoint uses that inode to unlink only
 * the file openEndpoint made. On failure it returns false with a message in `*error`, so `error`
 * must not be null, and `out` is left as it was.
 */
#include "echolink/bridge/endpoint.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString sysError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool fillAddress(const QByteArray& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The memset leaves sun_path zeroed, and the path must leave room for that terminating NUL.
    // With the usual 108-byte sun_path, 107 bytes is the longest path accepted.
    if (path.size() >= qsizetype(sizeof addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// True when a bridge answers on the socket file; false when it is stale.
bool someoneListens(const sockaddr_un& addr) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return true; // cannot tell: do not remove it
    const int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    ::close(probe);
    // Only ECONNREFUSED proves the file is stale. Any other failure, such as EAGAIN from a full
    // backlog on this non-blocking probe, counts as a live bridge.
    return rc == 0 || err != ECONNREFUSED;
}

} // namespace

bool openEndpoint(const QString& path, Endpoint& out, QString* error) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray file = QFile::encodeName(absolute);
    const QByteArray dir = QFile::encodeName(QFileInfo(absolute).absolutePath());
    sockaddr_un addr{};
    if (!fillAddress(file, addr)) {
        *error = QStringLiteral("socket path too long (%1 bytes at most): %2")
                     .arg(sizeof addr.sun_path - 1)
                     .arg(absolute);
        return false;
    }

    // mkdir creates only the last directory, so its parents must already exist. The chmod is
    // needed because the umask masks the mode mkdir is given.
    if (::mkdir(dir.constData(), 0700) == 0) {
        ::chmod(dir.constData(), 0700); // whatever the umask
    } else if (errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(dir), sysError());
        return false;
    }
    // lstat: a symlink planted in place of the directory is refused too.
    struct stat st {};
    // These checks also apply to a directory that already existed and that this code did not
    // create.
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = QStringLiteral("%1 is not a directory").arg(QFile::decodeName(dir));
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 belongs to uid %2, not to us (uid %3)")
                     .arg(QFile::decodeName(dir))
                     .arg(st.st_uid)
                     .arg(::geteuid());
        return false;
    }
    // Any group or other bit refuses the directory: 0750 and 0701 both fail, only 0700 or narrower
    // passes.
    if ((st.st_mode & 077) != 0) {
        *error = QStringLiteral("%1 has mode %2: group and others must have no access (0700)")
                     .arg(QFile::decodeName(dir))
                     .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }

    // lstat does not follow links, so a symlink or a regular file at the socket path fails the
    // S_ISSOCK test and is never unlinked.
    if (::lstat(file.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a socket").arg(absolute);
            return false;
        }
        if (someoneListens(addr)) {
            *error = QStringLiteral("another bridge is already listening on %1").arg(absolute);
            return false;
        }
        ::unlink(file.constData());
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QStringLiteral("socket: %1").arg(sysError());
        return false;
    }
    // The directory is 0700, so nobody else can reach the file before the chmod.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        *error = QStringLiteral("cannot bind %1: %2").arg(absolute, sysError());
        ::close(fd);
        return false;
    }
    // The lstat after bind gives the inode of the file just created, which removeEndpoint later
    // compares against.
    if (::chmod(file.constData(), 0600) != 0 || ::listen(fd, 16) != 0 ||
        ::lstat(file.constData(), &st) != 0) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(absolute, sysError());
        ::close(fd);
        ::unlink(file.constData());
        return false;
    }
    out.fd = fd;
    out.path = absolute;
    out.inode = st.st_ino;
    return true;
}

void removeEndpoint(const Endpoint& endpoint) {
    if (endpoint.path.isEmpty())
        return;
    const QByteArray file = QFile::encodeName(endpoint.path);
    struct stat st {};
    // If another bridge has since put its own socket at the same path, its inode differs and that
    // socket is left alone.
    if (::lstat(file.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == endpoint.inode)
        ::unlink(file.constData());
}
