// The "Project Settings" section of a project file: the form's link, search, relay test,
// calibration, inspection and readout settings and the tab last shown, read into the form's
// controls and written from them. The project commands are in prjctrl_u.cpp.
#include "prjctrl_u.h"

#include "main_form.h"
#include "main_u.h"
#include "platform/profile.h"
#include "port_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <array>
#include <variant>

namespace {

const QString SettingsSection = QStringLiteral("Project Settings");

constexpr int PageCount = 6;

// The keys of "Project Settings" in the order in which they are read and written, each with its
// control and default. Port and baud keys select a combo box item by its text, the sensor type
// by its index. The controls are the form's members, so that a control the form lacks stops the
// build; the two port lists are port boxes.
enum class TKind { ComboText, ComboIndex, Spin, Check, Edit };
using TControl = std::variant<QComboBox *Ui::TfMain::*, TPortBox *Ui::TfMain::*, QSpinBox *Ui::TfMain::*,
                              QCheckBox *Ui::TfMain::*, QLineEdit *Ui::TfMain::*>;
struct TSetting {
    const char *Key;
    TKind Kind;
    TControl Control;
    const char *Default;
};
constexpr std::array<TSetting, 28> Settings{{
    {"COMPortName", TKind::ComboText, &Ui::TfMain::TS0CB0, "COM1"},
    {"COMPortBaudRate", TKind::ComboText, &Ui::TfMain::TS0CB1, "9600"},
    {"COMDeviceAddress", TKind::Spin, &Ui::TfMain::TS0SE0, "0"},
    {"COMSeekPortName", TKind::ComboText, &Ui::TfMain::TS0CB2, "COM1"},
    {"COMSeekPortBaudRate", TKind::ComboText, &Ui::TfMain::TS0CB3, "9600"},
    {"COMSeekMinDeviceAddress", TKind::Spin, &Ui::TfMain::TS0SE1, "0"},
    {"COMSeekMaxDeviceAddress", TKind::Spin, &Ui::TfMain::TS0SE2, "255"},
    {"ReleTestRele1", TKind::Check, &Ui::TfMain::TS2ChB0, "1"},
    {"ReleTestRele2", TKind::Check, &Ui::TfMain::TS2ChB1, "1"},
    {"ReleTestRele3", TKind::Check, &Ui::TfMain::TS2ChB2, "1"},
    {"ClbdKi05", TKind::Edit, &Ui::TfMain::TS3Edit0, "0"},
    {"ClbdKi20", TKind::Edit, &Ui::TfMain::TS3Edit1, "0"},
    {"ClbdKu", TKind::Edit, &Ui::TfMain::TS3Edit2, "0"},
    {"ClbdRref", TKind::Edit, &Ui::TfMain::TS3Edit3, "0"},
    {"ClbdUref", TKind::Edit, &Ui::TfMain::TS3Edit4, "0"},
    {"ClbMiddling", TKind::Spin, &Ui::TfMain::TS3SE0, "6"},
    {"ClbInterval", TKind::Spin, &Ui::TfMain::TS3SE1, "2"},
    {"ClbDecPoints", TKind::Spin, &Ui::TfMain::TS3SE2, "3"},
    {"OTKSensorType", TKind::ComboIndex, &Ui::TfMain::TS4CB0, "0"},
    {"OTKMiddling1", TKind::Spin, &Ui::TfMain::TS4SE0, "0"},
    {"OTKIUMin", TKind::Edit, &Ui::TfMain::TS4Edit0, "0"},
    {"OTKIUMax", TKind::Edit, &Ui::TfMain::TS4Edit1, "0"},
    {"OTKIMin", TKind::Edit, &Ui::TfMain::TS4Edit2, "0"},
    {"OTKIMax", TKind::Edit, &Ui::TfMain::TS4Edit3, "0"},
    {"OTKMiddling2", TKind::Spin, &Ui::TfMain::TS4SE1, "6"},
    {"OTKDecPoints", TKind::Spin, &Ui::TfMain::TS4SE2, "3"},
    {"DifferDecPoints1", TKind::Spin, &Ui::TfMain::TS5SE0, "3"},
    {"DifferDecPoints2", TKind::Spin, &Ui::TfMain::TS5SE1, "3"},
}};

// Each setting's control is of the type that its kind reads and writes.
constexpr bool TableFits()
{
    for (const TSetting &s : Settings) {
        const bool fits = std::visit([&s](auto control) {
            using Control = decltype(control);
            switch (s.Kind) {
            case TKind::ComboText:
            case TKind::ComboIndex:
                return std::is_same_v<Control, QComboBox *Ui::TfMain::*>
                       || std::is_same_v<Control, TPortBox *Ui::TfMain::*>;
            case TKind::Spin:
                return std::is_same_v<Control, QSpinBox *Ui::TfMain::*>;
            case TKind::Check:
                return std::is_same_v<Control, QCheckBox *Ui::TfMain::*>;
            case TKind::Edit:
                return std::is_same_v<Control, QLineEdit *Ui::TfMain::*>;
            }
            return false;
        }, s.Control);
        if (!fits)
            return false;
    }
    return true;
}
static_assert(TableFits());

// The setting's control on the form, as the widget its kind reads and writes (TableFits).
template <typename Widget>
Widget *ControlOf(Ui::TfMain &ui, const TSetting &setting)
{
    return std::visit([&ui](auto control) -> Widget * {
        if constexpr (std::is_convertible_v<decltype(ui.*control), Widget *>)
            return ui.*control;
        else
            return nullptr;
    }, setting.Control);
}

const QString PageKey = QStringLiteral("ActivePageIndex");

} // namespace

void TProjectControl::ReadProjectSettings(const QString &fileName)
{
    const platform::ProfileFile ini(fileName);
    Ui::TfMain &ui = *FMain->ui;

    // The stored page, when its tab is shown in this access mode; otherwise the first.
    const int page = ini.readInteger(SettingsSection, PageKey, 0);
    const bool shown = page >= 0 && page < PageCount && ui.PC0->isTabVisible(page);
    ui.PC0->setCurrentIndex(shown ? page : 0);

    for (const TSetting &setting : Settings) {
        const QString key = QLatin1String(setting.Key);
        const QString def = QLatin1String(setting.Default);
        switch (setting.Kind) {
        case TKind::ComboText: {
            // Matched without regard to letter case; no match leaves no selection, but for a
            // port: a port that is not present now (an adapter unplugged, another machine's
            // name) stays shown under its name, so that the user sees which one the project
            // wants and a command names it.
            // A baud rate that is not in the list leaves none chosen, and the list keeps the
            // project's text, so that it is saved back unchanged and a command quotes it.
            auto *box = ControlOf<QComboBox>(ui, setting);
            const QString text = ini.readString(SettingsSection, key, def);
            int index = box->findText(text, Qt::MatchFixedString);
            if (index < 0 && !text.isEmpty() && (box == ui.TS0CB0 || box == ui.TS0CB2)) {
                box->addItem(text);
                index = box->count() - 1;
            }
            box->setCurrentIndex(index);
            box->setPlaceholderText(index < 0 ? text : QString());
            break;
        }
        case TKind::ComboIndex: {
            auto *box = ControlOf<QComboBox>(ui, setting);
            const int index = ini.readInteger(SettingsSection, key, def.toInt());
            box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
            break;
        }
        case TKind::Spin:
            // The spin box keeps the value within its range.
            ControlOf<QSpinBox>(ui, setting)->setValue(ini.readInteger(SettingsSection, key, def.toInt()));
            break;
        case TKind::Check:
            ControlOf<QCheckBox>(ui, setting)->setChecked(ini.readBool(SettingsSection, key, def == QLatin1String("1")));
            break;
        case TKind::Edit:
            ControlOf<QLineEdit>(ui, setting)->setText(ini.readString(SettingsSection, key, def));
            break;
        }
    }
    // The sensor type presets the range fields as a choice of the user would.
    FMain->MyChange(ui.TS4CB0);
    FMain->UpdateLinkTexts();
}

QString ChosenText(const QComboBox *list)
{
    return list->currentIndex() >= 0 ? list->currentText() : list->placeholderText();
}

void TProjectControl::WriteProjectSettings(platform::ProfileBatch &ini)
{
    Ui::TfMain &ui = *FMain->ui;
    ini.writeInteger(SettingsSection, PageKey, ui.PC0->currentIndex());
    for (const TSetting &setting : Settings) {
        const QString key = QLatin1String(setting.Key);
        switch (setting.Kind) {
        case TKind::ComboText:
            ini.writeString(SettingsSection, key, ChosenText(ControlOf<QComboBox>(ui, setting)));
            break;
        case TKind::ComboIndex:
            ini.writeInteger(SettingsSection, key, ControlOf<QComboBox>(ui, setting)->currentIndex());
            break;
        case TKind::Spin:
            ini.writeInteger(SettingsSection, key, ControlOf<QSpinBox>(ui, setting)->value());
            break;
        case TKind::Check:
            ini.writeBool(SettingsSection, key, ControlOf<QCheckBox>(ui, setting)->isChecked());
            break;
        case TKind::Edit:
            ini.writeString(SettingsSection, key, ControlOf<QLineEdit>(ui, setting)->text());
            break;
        }
    }
}