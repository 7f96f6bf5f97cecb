// The driver's registered messages, their posting and their publishing by the message hook.
#include "variableset.h"

#include "prgcontrol.h"

platform::UINT ValueMessage()
{
    // The function-local static registers the name on the first call only; every later call, from
    // any thread, returns that same number.
    static const platform::UINT number = platform::RegisterWindowMessage(QStringLiteral("CM_TAGPUMPMESSAGEVALUE"));
    return number;
}

platform::UINT StatusMessage()
{
    static const platform::UINT number = platform::RegisterWindowMessage(QStringLiteral("CM_TAGPUMPMESSAGESTATUS"));
    return number;
}

void PostValueMessage(std::uint16_t number, const QString &text)
{
    if (auto *window = platform::ApplicationWindow::instance())
        window->postMessage(ValueMessage(), number, 0, text);
}

void PostStatusMessage(std::uint8_t status)
{
    if (auto *window = platform::ApplicationWindow::instance())
        window->postMessage(StatusMessage(), status, 0);
}

void PublishMessage(const platform::Message &message)
{
    if (!PrgControl)
        return;
    // Both numbers are compared by value, so any other message falls through untouched; wParam is
    // narrowed back to the width it was posted with.
    if (message.msg == ValueMessage())
        PrgControl->PublishValue(std::uint16_t(message.wParam), message.payload);
    else if (message.msg == StatusMessage())
        PrgControl->PublishStatus(std::uint8_t(message.wParam));
}
