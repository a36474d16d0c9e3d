#pragma once

#include <QString>

#include <optional>
#include <utility>

// A claim on one target path among all processes of this user: the window and veltridge-get
// (or two of them) never download into the same file at once. An exclusive lock on a small
// file in the user's runtime folder, named after the target's absolute path; the kernel drops
// it when its holder ends in any way. The holder deletes the file when it lets go, so the
// folder does not fill with one file per target ever downloaded.
class TargetLock
{
public:
    // The claim, or none while another holder has it.
    static std::optional<TargetLock> tryTake(const QString &targetPath);

    // The lock file a target's claim uses.
    static QString lockPathFor(const QString &targetPath);

    TargetLock(TargetLock &&other) noexcept;
    TargetLock &operator=(TargetLock &&other) noexcept;
    TargetLock(const TargetLock &) = delete;
    TargetLock &operator=(const TargetLock &) = delete;
    ~TargetLock();

private:
    TargetLock(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    QString m_path;
};
