#pragma once
// Replacing a file whole. The new content goes into a temporary file beside the old one, is
// written out and synced to the disk, and only then renamed over the old name, and the folder is
// synced after the rename so that the new name lasts through a power cut; on any failure
// (a full disk, a write error, a vanished folder) the old file stays as it was, byte for byte,
// and the temporary file is removed. Every write checks its result itself: a buffered writer
// that drops a failed flush (as QSaveFile::commit() does on this Qt) would put an empty or cut
// file in place of the old one and call it success.
//
// The temporary file is ".<name>.<6 letters or digits>.vks-save" (the name cut where the whole
// would be too long for the file system). It is made readable and writable by its owner alone,
// gets the final mode just before the rename, and its writer holds an flock on it until the
// rename, taken at once when it is made: no other user can open it in between, so none can take
// that lock first and hold the save. A writer killed half way leaves it behind; the next
// replacement of the same file removes those whose lock it can take (their writer is gone) and
// leaves the ones that another running writer still holds. Nothing else is ever removed: no
// user names a file like that.
#include <QByteArrayView>
#include <QString>

namespace platform {

// The file that a replacement of path writes, as an absolute name in the folder where it really
// lies: the end of a chain of symbolic links (where the last link points at nothing, the name it
// points at), else path itself. Each link is followed as the system follows it (a relative
// target taken in the folder where the link really lies). Empty, with error set (an errno value
// or a FileRefusal, file_error.h), where it cannot be followed: a loop, or a chain longer than
// the 40 links the system follows (ELOOP); another user's link in a sticky folder that everyone
// may write into, unless that user owns the folder (ForeignLink: the rule by which the system
// keeps users from leading each other's writes there); a folder that is missing.
QString replacementTarget(const QString &path, int &error);

// Replaces the file at path (its link target for a symbolic link, which stays a link) with
// content, keeping the old file's permission bits, and its owner and group where this process
// may set them (the superuser always may; anyone else keeps at least the group where they are
// in it); a new file gets the umask's bits and this process's owner. Refused, and left alone: a
// path that names something other than a regular file (a named pipe, a device, a folder); a
// file its owner may not write (marked read-only), for the superuser too; a file this process
// may not write; links that replacementTarget cannot follow. Empty on success, otherwise the
// reason in the user's words (file_error.h). Where the file was replaced but its folder could not
// be synced after the rename, the text says just that (unsyncedFolderText): the file holds the
// new content, though a power cut may yet bring the old one back.
QString replaceFile(const QString &path, QByteArrayView content);

// Why replaceFile(path) would be refused, judged without writing: what it refuses of the file
// itself, and a folder that is missing or where this process may make no file. Empty when
// nothing stands in the way (the replacement still checks everything). For a long operation
// that ends in a save, to refuse before the work rather than after it.
QString replacementRefusal(const QString &path);

} // namespace platform
