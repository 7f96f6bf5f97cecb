#include "platform/atomic_file.h"

#include "platform/file_error.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <vector>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char TemporaryLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int TemporaryRandomLength = 6;
// A temporary file is ".<name>.<6 letters or digits>.vks-save": hidden, and with an ending of
// our own, so that no file a user made is ever taken for one.
constexpr QByteArrayView TemporarySuffix = ".vks-save";
constexpr qsizetype MaxFileNameBytes = NAME_MAX;
// The links followed from the name saved to the file, as many as the system itself follows.
constexpr int MaxLinks = 40;

// The part of name that a temporary file's name starts with (after its dot): all of it, or as
// much as leaves room for the rest within the longest file name.
QByteArrayView temporaryStem(QByteArrayView name)
{
    return name.first(qMin(name.size(), MaxFileNameBytes - 2 - TemporaryRandomLength - TemporarySuffix.size()));
}

// Writes all of data, going on after a partial write or a signal.
bool writeAll(int fd, QByteArrayView data)
{
    const char *p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

int lockFile(int fd, int how)
{
    int rc;
    do
        rc = ::flock(fd, how);
    while (rc != 0 && errno == EINTR);
    return rc;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// Whether entry is the name of a temporary file of a replacement of the file called name.
bool isTemporaryOf(QByteArrayView entry, QByteArrayView name)
{
    const QByteArrayView stem = temporaryStem(name);
    if (entry.size() != 1 + stem.size() + 1 + TemporaryRandomLength + TemporarySuffix.size() || entry[0] != '.'
        || !entry.sliced(1).startsWith(stem) || entry[1 + stem.size()] != '.' || !entry.endsWith(TemporarySuffix))
        return false;
    const QByteArrayView random = entry.sliced(1 + stem.size() + 1, TemporaryRandomLength);
    for (const char c : random) {
        if (QByteArrayView(TemporaryLetters).indexOf(c) < 0)
            return false;
    }
    return true;
}

// Removes the temporary files that dead writers left beside target. A live writer holds the
// flock of its temporary file until its rename, so a file whose lock can be taken has no writer;
// it is removed while the lock is held and only if the name still is that file.
void removeStaleTemporaries(const QByteArray &target)
{
    const QByteArray folder = folderOf(target);
    const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
    std::vector<QByteArray> stale;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (isTemporaryOf(entry->d_name, name))
                stale.push_back(folder + '/' + entry->d_name);
        }
        ::closedir(dir);
    }
    for (const QByteArray &path : stale) {
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        int fd = ::open(path.constData(), O_RDONLY | flags);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.constData(), O_WRONLY | flags);
        if (fd < 0)
            continue;
        struct stat byFd {}, byName {};
        if (::fstat(fd, &byFd) == 0 && S_ISREG(byFd.st_mode) && lockFile(fd, LOCK_EX | LOCK_NB) == 0
            && ::lstat(path.constData(), &byName) == 0 && byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino)
            ::unlink(path.constData());
        ::close(fd);
    }
}

// A new file beside target that no one else has, and the lock that keeps it from being taken
// for a dead writer's while it lives.
struct Temporary {
    QByteArray name;
    int fd = -1;     // written through
    int lockFd = -1; // holds the flock: a descriptor of its own, so that the written one can be
                     // closed (and its close checked) before the rename while the lock stays
};

bool createTemporary(const QByteArray &target, Temporary &temporary)
{
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray start = target.first(slash + 1) + '.' + temporaryStem(target.sliced(slash + 1)).toByteArray() + '.';
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray name = start;
        for (int i = 0; i < TemporaryRandomLength; ++i)
            name += TemporaryLetters[QRandomGenerator::global()->bounded(int(sizeof TemporaryLetters) - 1)];
        name += TemporarySuffix;
        // Private from the start: a file that others may open, others may also flock before its
        // writer does, and hold the save as long as they like. It gets its final mode just
        // before the rename, when its writer has long held the lock.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // Read-only, so that its close after the rename is no write to the file under its new
        // name; where even that is refused, the written descriptor holds the lock.
        const int lockFd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        // Never waited for: only another save of this user can hold it, taking it for a dead
        // writer's, and that save then removes it. A file system without flock leaves the file
        // unlocked; no one can then take it for a dead writer's either.
        const bool held = lockFile(lockFd >= 0 ? lockFd : fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        // Between the open and the lock another save may have taken the file for a dead
        // writer's and removed it: then start again with a new one.
        struct stat info {};
        if (held || (::fstat(fd, &info) == 0 && info.st_nlink == 0)) {
            ::close(fd);
            if (lockFd >= 0)
                ::close(lockFd);
            continue;
        }
        temporary = {std::move(name), fd, lockFd};
        return true;
    }
    errno = EEXIST;
    return false;
}

// The bits a new file gets: those the umask leaves of 0666. Read from the kernel's account of
// this process, as umask() itself cannot be asked without changing it for every thread.
mode_t newFileMode()
{
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    mask = mode_t(value);
                break;
            }
        }
    }
    return 0666 & ~mask;
}

// Gives the replacement the owner and group of the file it replaces: a save by the superuser
// (a run under sudo) must not take the user's file from them. Where this process may not give
// the file away (an ordinary user saving another's file that the group may write), it keeps at
// least the group, so that those who shared the file through it still can.
void keepOwner(int fd, const struct stat &old)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0 || (now.st_uid == old.st_uid && now.st_gid == old.st_gid))
        return;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid)
        (void)::fchown(fd, uid_t(-1), old.st_gid);
}

// Makes the rename itself last: until its folder is on the disk, a power cut can bring back the
// old file, or no file at all where there was none. A folder this process may not read cannot
// be synced, and a file system that has no sync for folders needs none.
int syncFolder(const QByteArray &target)
{
    const int fd = ::open(folderOf(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const int error = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
    ::close(fd);
    return error;
}

// The folder that path names, as the system finds it: every link in it followed, ".." taken in
// the folder it really leads from. Empty with errno set where there is none.
QByteArray realFolder(const QByteArray &path)
{
    char *real = ::realpath(folderOf(path).constData(), nullptr);
    if (!real)
        return {};
    QByteArray folder(real);
    std::free(real);
    return folder;
}

QByteArray realName(const QByteArray &folder, const QByteArray &path)
{
    return (folder.endsWith('/') ? folder : folder + '/') + path.mid(path.lastIndexOf('/') + 1);
}

// Whether the system's rule for links in shared folders (protected_symlinks) lets this process
// follow a link owned by linkOwner in folder: in a sticky folder that everyone may write into,
// anyone may make a link with any name, so one is followed only when its owner is the follower
// or the folder's owner. The rule holds here whether the system applies it or not: the rename
// at the end of a save never follows the link, so the system's own check never comes.
bool mayFollow(const QByteArray &folder, uid_t linkOwner)
{
    struct stat info {};
    if (::stat(folder.constData(), &info) != 0)
        return true; // the steps after this one find out what is wrong with it
    return (info.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || linkOwner == ::geteuid()
           || linkOwner == info.st_uid;
}

} // namespace

QString replacementTarget(const QString &path, int &error)
{
    // Each link of the chain is followed as the system follows it: a relative target is taken in
    // the folder where the link really lies, not in the folder of its name as written, which
    // after a linked folder is another one.
    QByteArray name = QFile::encodeName(path);
    error = 0;
    for (int followed = 0;; ++followed) {
        struct stat info {};
        const bool exists = ::lstat(name.constData(), &info) == 0;
        if (!exists && errno != ENOENT) {
            error = errno;
            return {};
        }
        const QByteArray folder = realFolder(name);
        if (folder.isEmpty()) {
            error = errno;
            return {};
        }
        if (!exists || !S_ISLNK(info.st_mode))
            return QFile::decodeName(realName(folder, name));
        if (followed == MaxLinks) {
            error = ELOOP;
            return {};
        }
        if (!mayFollow(folder, info.st_uid)) {
            error = ForeignLink;
            return {};
        }
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (size < 0 || size >= target.size()) {
            error = size < 0 ? errno : ENAMETOOLONG;
            return {};
        }
        target.truncate(size);
        name = target.startsWith('/') ? target : realName(folder, QByteArray()) + target;
    }
}

namespace {

// What refuses the replacement of the file at target itself, as an error code (0: nothing);
// old holds its status where it exists.
int fileRefusal(const QByteArray &target, struct stat &old, bool &exists)
{
    exists = ::stat(target.constData(), &old) == 0;
    if (!exists)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISREG(old.st_mode))
        return NotRegularFile;
    // A file without its owner's write permission was marked read-only: the rename would
    // replace it all the same (and the superuser could write it anyway), so it is refused here.
    if (!(old.st_mode & S_IWUSR))
        return ReadOnlyFile;
    if (::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return errno;
    return 0;
}

} // namespace

QString replacementRefusal(const QString &path)
{
    int error = 0;
    const QByteArray target = QFile::encodeName(replacementTarget(path, error));
    struct stat old {};
    bool exists = false;
    if (!error)
        error = fileRefusal(target, old, exists);
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(target)).absolutePath());
    if (!error && ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        error = errno;
    return error ? fileErrorText(error, FileAccess::Write) : QString();
}

QString replaceFile(const QString &path, QByteArrayView content)
{
    const auto refusal = [](int error) { return fileErrorText(error, FileAccess::Write); };
    int linkError = 0;
    const QByteArray target = QFile::encodeName(replacementTarget(path, linkError));
    if (linkError)
        return refusal(linkError);
    struct stat old {};
    bool exists = false;
    if (const int error = fileRefusal(target, old, exists))
        return refusal(error);
    removeStaleTemporaries(target);

    Temporary temporary;
    if (!createTemporary(target, temporary))
        return refusal(errno);
    // The data must be on the disk before the name points at it: the sync is also where a
    // file system that allocates late reports a full disk.
    const int fd = temporary.fd;
    // The owner first: a change of owner clears the set-id bits that the mode then puts back.
    if (exists)
        keepOwner(fd, old);
    // The final mode on the descriptor, once the data is in: until then no one else may open the
    // file. Before the sync, so that the mode is on the disk with the data.
    const bool written = writeAll(fd, content) && ::fchmod(fd, exists ? old.st_mode & 07777 : newFileMode()) == 0
                         && ::fsync(fd) == 0;
    int error = written ? 0 : errno;
    // The written descriptor is closed, and its close checked, before the rename, unless it is
    // the one that holds the lock: the lock stays until the name is settled.
    const bool separateLock = temporary.lockFd >= 0;
    if (separateLock && ::close(fd) != 0 && !error)
        error = errno;
    bool renamed = false;
    if (!error) {
        renamed = ::rename(temporary.name.constData(), target.constData()) == 0;
        error = renamed ? 0 : errno;
    }
    if (!renamed)
        ::unlink(temporary.name.constData());
    ::close(separateLock ? temporary.lockFd : fd);
    // The file holds the new content now, whatever the folder's sync says.
    if (renamed) {
        const int unsynced = syncFolder(target);
        return unsynced ? unsyncedFolderText(unsynced) : QString();
    }
    return error ? refusal(error) : QString();
}

} // namespace platform
