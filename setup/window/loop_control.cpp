// The start/stop buttons' runs and the loops' stop request.
#include "loop_control.h"

#include "device_loops.h"
#include "global_u.h"
#include "main_u.h"
#include "prgctrl_u.h"

#include <QAbstractButton>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

namespace {

// Wakes a pausing loop when its stop comes; RunFlag itself stays the one shared byte.
std::mutex pauseLock;
std::condition_variable pauseWake;

void SetCaption(QAbstractButton *button, const QString &caption)
{
    // The caption is captured by reference, which holds because RunOnWindowThread either runs the
    // lambda at once or waits until the window thread has run it.
    RunOnWindowThread([button, &caption] { button->setText(caption); });
}

} // namespace

std::span<const TToggle> ButtonToggles()
{
    static const std::array<TToggle, 6> toggles{{
        {"TS0Button2", QStringLiteral("Начать поиск"), QStringLiteral("Остановить поиск")},
        {"TS3Button11", MeasureStartText, MeasureStopText},
        {"TS4Button1", MeasureStartText, MeasureStopText},
        {"TS4Button5", QStringLiteral("Запустить циклический тест индикаторов"),
         QStringLiteral("Остановить циклический тест индикаторов")},
        {"TS5Button3", MeasureStartText, MeasureStopText},
        {"TS5Button4", MeasureStartText, MeasureStopText},
    }};
    return toggles;
}

const TToggle &ButtonToggle(std::string_view button)
{
    const std::span<const TToggle> toggles = ButtonToggles();
    const auto found = std::find_if(toggles.begin(), toggles.end(),
                                    [button](const TToggle &toggle) { return toggle.Button == button; });
    Q_ASSERT(found != toggles.end());
    // Without assertions, an unknown name falls back to the first toggle, the device search's
    // button, rather than dereferencing the end.
    return found != toggles.end() ? *found : toggles.front();
}

QString WaitCaption()
{
    return QStringLiteral("Wait...");
}

TButtonRun::TButtonRun(TfMain &form, TStopButton button) : FForm(form), FButton(std::move(button))
{
    RunOnWindowThread([this] {
        // A stop clicked before this run was made has already put "Wait..." on the button; keeping
        // it leaves the pending stop visible and later clicks doing nothing.
        if (FButton.Button->text() != WaitCaption())
            FButton.Button->setText(FButton.StopCaption);
    });
}

void TButtonRun::BeginExchange()
{
    FForm.ProgramControl->AccessMasks().SetAlwaysEnabled(FButton.AccessId, true);
    FForm.ProgramControl->SetExchangeState(Exchanging);
    FExchanging = true;
}

TButtonRun::~TButtonRun()
{
    // The start caption comes back on every path, even when BeginExchange never ran; only the mask
    // and the exchange state depend on FExchanging.
    SetCaption(FButton.Button, FButton.StartCaption);
    if (FExchanging) {
        FForm.ProgramControl->AccessMasks().SetAlwaysEnabled(FButton.AccessId, false);
        FForm.ProgramControl->SetExchangeState(Idle);
    }
}

void StartLoop()
{
    // Every change of RunFlag is made under the lock that LoopPause checks its predicate under.
    std::lock_guard guard(pauseLock);
    RunFlag = 1;
}

void RequestLoopStop()
{
    {
        // A pause between checking its predicate and sleeping holds this lock, so the clear cannot
        // fall into that gap and the notify after it is never missed.
        std::lock_guard guard(pauseLock);
        RunFlag = 0;
    }
    pauseWake.notify_all();
}

bool LoopRunning()
{
    return RunFlag != 0;
}

bool LoopPause(std::chrono::milliseconds pause)
{
    std::unique_lock guard(pauseLock);
    // The predicate returns at once when a stop is already asked for and ignores spurious wakes; a
    // 500 ms pause with a stop at 100 ms ends then and returns false.
    pauseWake.wait_for(guard, pause, [] { return RunFlag == 0; });
    return RunFlag != 0;
}
