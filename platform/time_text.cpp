/*
 * Formats a time with the system locale's long time format after removing its time-zone field and
 * the blanks before it.
 */
#include "time_text.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

namespace platform {

QString longTimeText(const QTime &time)
{
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    return locale.toString(time, format.trimmed());
}

} // namespace platform
