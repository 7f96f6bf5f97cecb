/*
 * Turns an errno value or one of the negative FileRefusal codes into a Russian sentence for the
 * user, and wraps the system's text of a failed folder sync into the warning a save shows. Only
 * EACCES/EPERM and ENOENT/ENOTDIR read differently for a read and a write.
 */
#include "platform/file_error.h"

#include <QString>

#include <cerrno>

namespace platform {

QString fileErrorText(int error, FileAccess access)
{
    const bool write = access == FileAccess::Write;
    // FileRefusal codes are negative and errno values positive, so both can share this one switch
    // without clashing.
    switch (error) {
    case ReadOnlyFile:
        return QStringLiteral("Файл доступен только для чтения.");
    case NotRegularFile:
    case EISDIR:
        return QStringLiteral("Это не обычный файл (канал, устройство или папка).");
    case EROFS:
        return QStringLiteral("Файловая система доступна только для чтения.");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("На диске нет места.");
    case EACCES:
    case EPERM:
        return write ? QStringLiteral("Нет прав на запись в файл или его папку.")
                     : QStringLiteral("Нет прав на чтение файла.");
    case ENAMETOOLONG:
        return QStringLiteral("Слишком длинное имя файла.");
    case ForeignLink:
        return QStringLiteral("Ссылка на файл лежит в общей папке и принадлежит другому пользователю: по такой "
                              "ссылке файл не записывается.");
    case ELOOP:
        return QStringLiteral("Ссылки на файл замыкаются в круг или их цепочка слишком длинна.");
    // A write to "a/b.txt" with no "a" gives ENOENT, which here names the missing folder, not the
    // file.
    case ENOENT:
    case ENOTDIR:
        return write ? QStringLiteral("Папка файла не существует.") : QStringLiteral("Файл не найден.");
    default:
        // Any other code, including one not known to the system, takes Qt's text for it unchanged.
        return qt_error_string(error);
    }
}

QString unsyncedFolderText(int error)
{
    // %1 takes the system's text for the failed sync.
    return QStringLiteral("Файл записан, но система не подтвердила, что его папка сохранена на диске (%1): "
                          "после сбоя питания может вернуться прежний файл.")
        .arg(qt_error_string(error));
}

} // namespace platform
