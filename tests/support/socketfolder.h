#pragma once

// A fresh temporary folder for each test function, standing for the runtime
// folder a bridge makes its private socket folder in. Renewed in init(), it
// leaves nothing of the previous function behind.

#include <QString>
#include <QTemporaryDir>

#include <memory>

class SocketFolder {
public:
    bool renew() {
        dir_ = std::make_unique<QTemporaryDir>();
        return dir_->isValid();
    }
    QString path() const { return dir_->path(); }
    // A name in the temporary folder itself.
    QString filePath(const QString& name) const { return dir_->filePath(name); }
    // The bridge's own folder, which the bridge makes, and its socket there.
    QString dirPath() const { return filePath(QStringLiteral("cvn")); }
    QString socketPath() const { return dirPath() + QStringLiteral("/echolink.sock"); }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};
