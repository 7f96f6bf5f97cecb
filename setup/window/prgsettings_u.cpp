// TProgramControl: the program settings file, the command line and the last project.
#include "prgctrl_u.h"

#include "main_form.h"
#include "main_u.h"
#include "platform/profile.h"
#include "platform/user_file.h"
#include "prjctrl_u.h"

#include <QAction>
#include <QCoreApplication>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

namespace {

const QString Section = QStringLiteral("Program Settings");

enum : int { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// The largest width or height a window is given from the settings file.
constexpr int MaxWindowSide = 16384;

// The program settings as the file holds them; a key the file lacks keeps the value given here.
struct TStored {
    int WindowState = wsNormal;
    int Left = 200;
    int Top = 100;
    int Width = 567;
    int Height = 466;
    QString ProjectFileName;
    bool NormalMessages = true;
    bool ErrorMessages = true;
    bool Confirmations = true;
    bool FontStyle = false;
    QString SaveDir;  // the program's folder by default
};

// When a key is written: a minimised or maximised window leaves the stored normal bounds as they
// are, and a last project that could not be opened keeps its name in the file.
enum class TWhen { Always, NormalWindow, NameNotKept };

struct TSetting {
    const char *Key;
    std::variant<int TStored::*, bool TStored::*, QString TStored::*> Member;
    TWhen When;
};

// In the order in which the file gets them.
constexpr std::array<TSetting, 11> Settings{{
    {"WindowState", &TStored::WindowState, TWhen::Always},
    {"Left", &TStored::Left, TWhen::NormalWindow},
    {"Top", &TStored::Top, TWhen::NormalWindow},
    {"Width", &TStored::Width, TWhen::NormalWindow},
    {"Height", &TStored::Height, TWhen::NormalWindow},
    {"ProjectFileName", &TStored::ProjectFileName, TWhen::NameNotKept},
    {"NormalMessages", &TStored::NormalMessages, TWhen::Always},
    {"ErrorMessages", &TStored::ErrorMessages, TWhen::Always},
    {"Confirmations", &TStored::Confirmations, TWhen::Always},
    {"FontStyle", &TStored::FontStyle, TWhen::Always},
    {"SaveDir", &TStored::SaveDir, TWhen::Always},
}};

void Read(const platform::ProfileFile &ini, TStored &stored)
{
    for (const TSetting &setting : Settings) {
        const QString key = QLatin1String(setting.Key);
        std::visit([&](auto member) {
            auto &value = stored.*member;
            using Value = std::remove_reference_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, int>)
                value = ini.readInteger(Section, key, value);
            else if constexpr (std::is_same_v<Value, bool>)
                value = ini.readBool(Section, key, value);
            else
                value = ini.readString(Section, key, value);
        }, setting.Member);
    }
}

void Write(platform::ProfileBatch &ini, const TStored &stored, bool keepName)
{
    for (const TSetting &setting : Settings) {
        if ((setting.When == TWhen::NormalWindow && stored.WindowState != wsNormal)
            || (setting.When == TWhen::NameNotKept && keepName))
            continue;
        const QString key = QLatin1String(setting.Key);
        std::visit([&](auto member) {
            const auto &value = stored.*member;
            using Value = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, int>)
                ini.writeInteger(Section, key, value);
            else if constexpr (std::is_same_v<Value, bool>)
                ini.writeBool(Section, key, value);
            else
                ini.writeString(Section, key, value);
        }, setting.Member);
    }
}

} // namespace

void TProgramControl::LoadProgramSettings(const QString &path)
{
    TStored stored;
    stored.SaveDir = FProgramDir;
    Read(platform::ProfileFile(path), stored);
    Ui::TfMainFrame &ui = FMain->Frame();

    FMain->move(stored.Left, stored.Top);
    // A size from a damaged file is kept within what a screen can show, so that showing the
    // window never asks for a backing store of gigabytes.
    FMain->resize(std::clamp(stored.Width, 1, MaxWindowSide), std::clamp(stored.Height, 1, MaxWindowSide));

    // A state other than the three known ones opens the window normal.
    switch (stored.WindowState) {
    case wsMinimized:
        FMain->setWindowState(Qt::WindowMinimized);
        break;
    case wsMaximized:
        FMain->setWindowState(Qt::WindowMaximized);
        break;
    default:
        FMain->setWindowState(Qt::WindowNoState);
        break;
    }

    SetProjectFileName(stored.ProjectFileName);

    ui.M1N1->setChecked(stored.NormalMessages);
    ui.M1N2->setChecked(stored.ErrorMessages);
    ui.M1N3->setChecked(stored.Confirmations);
    ui.M1N4->setChecked(stored.FontStyle);
    ApplyFontStyle(ui.M1N4->isChecked());

    SetSaveDir(stored.SaveDir);

    ParseCommandLine();
    ReopenLastProject();
}

void TProgramControl::SaveProgramSettings(const QString &path)
{
    Ui::TfMainFrame &ui = FMain->Frame();
    TStored stored;
    const Qt::WindowStates states = FMain->windowState();
    stored.WindowState = states.testFlag(Qt::WindowMinimized)   ? wsMinimized
                         : states.testFlag(Qt::WindowMaximized) ? wsMaximized
                                                                : wsNormal;
    stored.Left = FMain->x();
    stored.Top = FMain->y();
    stored.Width = FMain->width();
    stored.Height = FMain->height();
    stored.ProjectFileName = FProjectFileName;
    stored.NormalMessages = ui.M1N1->isChecked();
    stored.ErrorMessages = ui.M1N2->isChecked();
    stored.Confirmations = ui.M1N3->isChecked();
    stored.FontStyle = ui.M1N4->isChecked();
    stored.SaveDir = FSaveDir;

    // One replacement of the file for all the keys.
    platform::ProfileBatch ini(path);
    Write(ini, stored, FKeepStoredProjectName);
    ini.commit();
}

void TProgramControl::ParseCommandLine()
{
    // Only the first argument counts; Admin cannot be chosen here.
    const QString first = QLocale::system().toUpper(QCoreApplication::arguments().value(1));
    SetMode(first == QLatin1String("/INT") ? Internal : External);
}

void TProgramControl::ReopenLastProject()
{
    const QString namePart = FileNamePart(FProjectFileName);
    QString failure;
    if (!namePart.isEmpty() && namePart != QLatin1String("noname.prj")) {
        try {
            platform::requireRegularFile(FProjectFileName);
        } catch (const platform::UserFileError &e) {
            failure = QStringLiteral("Последний проект не открыт.\r") + UserFileMessage(e);
        }
    }
    if (namePart.isEmpty() || namePart == QLatin1String("noname.prj") || !failure.isEmpty()) {
        SetProjectFileName(QString());
        FMain->ProjectControl->ResetProject();  // no project: the tabs are hidden
        if (failure.isEmpty())
            return;
        // Said once the window is up and its messages are shown; the project may be back at
        // the next start (a USB stick plugged in again), so its key is not emptied.
        FKeepStoredProjectName = true;
        QTimer::singleShot(0, FMain, [this, failure] { ShowProgramMessage(true, failure, mtWarning, mbOK); });
        return;
    }
    // Its warning finds no message hook yet and is not shown; a project that cannot be read
    // does not keep the program from starting.
    FMain->ProjectControl->RunCommand([this] { FMain->ProjectControl->LoadProject(); });
}
