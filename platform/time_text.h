#pragma once
// The time of day as both programs show it in their status bars and the driver in its log lines:
// the system's long time format without its time-zone name.
#include <QString>

class QTime;

namespace platform {

// A time in the system's long time format without the time zone ("9:05:03", "09:05:03 PM"):
// the format's time-zone field ("t", with the blanks before it) is left out.
QString longTimeText(const QTime &time);

} // namespace platform
