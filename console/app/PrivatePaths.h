// Folders and files that may hold the account's password, its recordings or
// its logs are made for their owner only (folders 0700, files 0600), whatever
// the umask. Header-only, so that the recording code can use it without
// linking the application shell.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace vantrel {

inline constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
inline constexpr QFileDevice::Permissions kOwnerOnlyFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser;

// Like QDir::mkpath: true when the folder exists afterwards. Every folder it
// creates (the missing parents too) is the owner's only; folders that already
// exist keep their permissions.
inline bool makePrivatePath(const QString& path) {
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    if (QFileInfo(folder).isDir()) {
        return true;
    }
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !makePrivatePath(parent)) {
        return false;
    }
    // mkdir's mode is only narrowed by the umask; setting it again makes it exact.
    if (!QDir().mkdir(folder, kOwnerOnlyFolder)) {
        return QFileInfo(folder).isDir(); // made meanwhile by another thread or process
    }
    QFile::setPermissions(folder, kOwnerOnlyFolder);
    return true;
}

} // namespace vantrel
