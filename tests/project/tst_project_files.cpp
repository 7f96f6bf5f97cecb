// What project and calibration files hold, byte for byte, and how the window reads them: the
// keys of "Project Settings" with their defaults and ranges, the section "Device" (damaged
// values too), files written on Windows, the calibration files' number form, and the masks as
// the window shows them.
#include "tests/support/setup_project_fixture.h"

#include <QCheckBox>
#include <QRegularExpression>

using namespace project;

namespace {

template <std::size_t N>
QString Hex(const std::array<std::uint8_t, N> &bytes)
{
    // toHex gives lowercase digits; upper-casing makes the text compare equal to what BlockToHex
    // returns in the tests below, two digits per byte, so {0x0A, 0xFF} becomes "0AFF".
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), N).toHex().toUpper());
}

// A parameter block and a calibration block that the form shows and takes back unchanged.
QString ParamsHex()
{
    TParams p;
    // The comma operator lets several assignments share a line; each runs in order like a separate
    // statement.
    p.InputRangeHigh = 100, p.CurrentRangeLow = 4, p.CurrentRangeHigh = 20;
    p.Setpoint1 = 10.5f, p.Hysteresis1 = 0.5f, p.Relay1Reaction = 0x15;
    p.Setpoint2 = 20, p.Hysteresis2 = 1, p.Relay2Reaction = 0x00;
    p.Setpoint3 = 30, p.Hysteresis3 = 1.5f, p.Relay3Reaction = 0x6A;
    p.NetworkAddress = 1, p.Password = 1234, p.PasswordConfirm = 1234, p.SensorSetup = 0x23;
    p.AveragingCount = 10, p.OutputSetup = 0x53, p.IndicatorBrightness = 0x55, p.LinkDisplaySetup = 0x95;
    // Zero-filled first, so the hex never depends on memory that ToBytes leaves unwritten.
    std::array<std::uint8_t, TParams::Size> bytes{};
    p.ToBytes(bytes);
    return Hex(bytes);
}

QString CalibHex()
{
    std::array<std::uint8_t, TCalibration::Size> bytes{};
    // The seven values fill the calibration block; its hex is the 56 digits that a cleared
    // calibration block shows as zeros in the tests below.
    TCalibration{100, 1.25f, 0, 1, 0.5f, 2, 0.75f}.ToBytes(bytes);
    return Hex(bytes);
}

// The text of a control as the test compares it.
QString ControlText(QWidget *w)
{
    // The casts are tried in order. Check boxes give "1" or "0", like the boolean keys of the
    // file, and the tab widget gives its page index. Any other widget is taken as a line edit.
    if (auto *spin = qobject_cast<QSpinBox *>(w))
        return QString::number(spin->value());
    if (auto *box = qobject_cast<QComboBox *>(w))
        return box->currentText();
    if (auto *check = qobject_cast<QCheckBox *>(w))
        return check->isChecked() ? "1" : "0";
    if (auto *tabs = qobject_cast<QTabWidget *>(w))
        return QString::number(tabs->currentIndex());
    return qobject_cast<QLineEdit *>(w)->text();
}

} // namespace

// Inheriting TProjectWindow gives the test its dir, window, pc, Ports, Path and MakeWindow.
class TestProjectFiles : public QObject, TProjectWindow {
    Q_OBJECT

    // Opens a project file of these lines; returns what the window showed.
    QStringList Open(const QStringList &lines, const char *firstArgument = "")
    {
        // A window is made only on the first Open of a test; cleanup resets it, so each test
        // starts without one.
        if (!window)
            MakeWindow(firstArgument);
        // qVerify is called directly because QVERIFY returns without a value, which a function
        // returning a list cannot do.
        if (!QTest::qVerify(putFile(Path("p.prj"), WindowsText(lines)), "putFile", "", __FILE__, __LINE__))
            return {};
        TScript script;
        // The path answers the open dialog and Ok answers the box that follows it.
        script.Choose(Path("p.prj")).Answer(QMessageBox::Ok);
        pc->OpenProject();
        // mid(1) drops the dialog's own "<name>" entry, leaving only the texts of the boxes.
        return script.Seen().mid(1);
    }
    QWidget *Control(const QString &name) const { return window->findChild<QWidget *>(name); }

private slots:
    void init()
    {
        // MakeWindow puts these into both port lists, so the rows do not depend on the ports of
        // the test machine.
        Ports = {"COM1", "COM2", "COM3", "COM4"};  // a machine with four on-board ports
        dir = std::make_unique<QTemporaryDir>();
        // The settings file points the window's dialogs and new projects at this test's folder.
        UseSaveDir(dir->path());
    }
    void cleanup()
    {
        window.reset();
        // Without this reset, a "/INT" argument from one data row would carry into the next
        // window.
        fixture::SetFirstArgument("");
        fixture::RemoveSettings();
    }

    void settingsDefaultsAndRanges_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("lines");  // of section "Project Settings"
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("written");    // the key's line after a save; empty: not checked

        using L = QStringList;
        // With no keys at all, the link port falls back to the first port in the list.
        QTest::newRow("defaults port") << "" << L{} << "TS0CB0" << "COM1" << "COMPortName=COM1";
        QTest::newRow("defaults last address") << "" << L{} << "TS0SE2" << "255" << "COMSeekMaxDeviceAddress=255";
        QTest::newRow("defaults reference") << "" << L{} << "TS3Edit2" << "0" << "ClbdKu=0";
        QTest::newRow("OTKMiddling1 absent") << "" << L{} << "TS4SE0" << "1" << "OTKMiddling1=1";
        // A value below the range is raised to its minimum of 1 and saved that way.
        QTest::newRow("OTKMiddling1 0") << "" << L{"OTKMiddling1=0"} << "TS4SE0" << "1" << "OTKMiddling1=1";
        // 1000 is above the maximum, so it is clamped to 600 on the form and in the file.
        QTest::newRow("ClbInterval over") << "" << L{"ClbInterval=1000"} << "TS3SE1" << "600" << "ClbInterval=600";
        // The 0x prefix is read as hexadecimal, 0x1F = 31, and is written back in decimal.
        QTest::newRow("hexadecimal 0x") << "" << L{"COMDeviceAddress=0x1F"} << "TS0SE0" << "31" << "COMDeviceAddress=31";
        // A value that is not an integer leaves the default, 3. Nothing is checked after saving.
        QTest::newRow("no integer") << "" << L{"DifferDecPoints2=three"} << "TS5SE1" << "3" << "";
        // The port name is matched regardless of letter case and saved in the list's spelling.
        QTest::newRow("port case") << "" << L{"COMPortName=com3"} << "TS0CB0" << "COM3" << "COMPortName=COM3";
        // A port that is not present stays shown and saved under its name.
        QTest::newRow("port unknown") << "" << L{"COMSeekPortName=COM99"} << "TS0CB2" << "COM99" << "COMSeekPortName=COM99";
        // A baud rate the list lacks leaves none chosen, and is saved back as the file held it.
        QTest::newRow("baud unknown") << "" << L{"COMPortBaudRate=7"} << "TS0CB1" << "" << "COMPortBaudRate=7";
        QTest::newRow("boolean 0") << "" << L{"ReleTestRele3=0"} << "TS2ChB2" << "0" << "ReleTestRele3=0";
        // Any value other than zero reads as checked and is saved as 1.
        QTest::newRow("boolean 5") << "" << L{"ReleTestRele3=5"} << "TS2ChB2" << "1" << "ReleTestRele3=1";
        // Cyrillic text survives the round trip through Windows-1251.
        QTest::newRow("text kept") << "" << L{"ClbdRref=сто"} << "TS3Edit3" << "сто" << "ClbdRref=сто";
        // Sensor type 2 presets the range, so the file's OTKIUMin=7 is replaced by 4.
        QTest::newRow("sensor presets range") << "" << L{"OTKSensorType=2", "OTKIUMin=7"} << "TS4Edit0" << "4" << "OTKIUMin=4";
        // Type 8 chooses no sensor and is saved as -1; the range then keeps the file's 7.
        QTest::newRow("no sensor keeps range") << "" << L{"OTKSensorType=8", "OTKIUMax=7"} << "TS4Edit1" << "7" << "OTKSensorType=-1";
        // Page 3 is shown only when the window is started with "/INT". Without it the index falls
        // to 0, and 9 lies past the pages, so it also gives 0.
        QTest::newRow("page internal") << "/INT" << L{"ActivePageIndex=3"} << "PC0" << "3" << "ActivePageIndex=3";
        QTest::newRow("page hidden") << "" << L{"ActivePageIndex=3"} << "PC0" << "0" << "";
        QTest::newRow("page over") << "" << L{"ActivePageIndex=9"} << "PC0" << "0" << "ActivePageIndex=0";
    }
    void settingsDefaultsAndRanges()
    {
        QFETCH(QString, argument);
        QFETCH(QStringList, lines);
        QFETCH(QString, control);
        QFETCH(QString, shown);
        QFETCH(QString, written);
        // The section header is added here, so each row lists only its keys.
        lines.prepend("[Project Settings]");
        // The row's argument becomes the window's first program argument. The read warning must be
        // the only box shown.
        QCOMPARE(Open(lines, argument.toLatin1().constData()), QStringList{QString(TProjectControl::ReadWarning)});
        QCOMPARE(ControlText(Control(control)), shown);
        // Opening passed through the change handling; the project is saved all the same.
        QCOMPARE(int(pc->State()), int(psSaved));
        // Rows with an empty "written" column end after checking the form.
        if (written.isEmpty())
            return;
        TScript script;
        // Saving a project that is already saved asks SaveAgainQuestion (see the Windows test);
        // Yes lets it write.
        script.Answer(QMessageBox::Yes);
        pc->SaveProject();
        // The key's line is searched for in Windows-1251 with CR LF, so both the encoding and the
        // line end are checked.
        QVERIFY(fileBytes(Path("p.prj")).contains(platform::toCp1251(written + "\r\n")));
    }

    void windowsFileOpensAndSavesUnchanged()
    {
        // As the program writes it on Windows, with a section of another program and
        // letter cases of its own in the names.
        const QStringList lines{
            "[project settings]", "ActivePageIndex=1", "COMPortName=COM2", "COMPortBaudRate=19200",
            "COMDeviceAddress=1", "COMSeekPortName=COM1", "COMSeekPortBaudRate=9600", "COMSeekMinDeviceAddress=0",
            "COMSeekMaxDeviceAddress=32", "ReleTestRele1=1", "ReleTestRele2=0", "ReleTestRele3=1",
            "ClbdKi05=5", "ClbdKi20=20", "ClbdKu=100", "ClbdRref=99.95", "ClbdUref=200.1", "ClbMiddling=10",
            "ClbInterval=2", "ClbDecPoints=3", "OTKSensorType=2", "OTKMiddling1=5", "OTKIUMin=4", "OTKIUMax=20",
            "OTKIMin=0", "OTKIMax=5", "OTKMiddling2=6", "OTKDecPoints=2", "DifferDecPoints1=3",
            "DifferDecPoints2=1", "", "[Заметки]", "Прибор=№ 17 на щите", "", "[Device]",
            "crc=0102A1B20000", "CalibCoefs=" + CalibHex(), "Params=" + ParamsHex(),
            "ADC=" + QString(34, QLatin1Char('7'))};
        // The lowercase section name, the other program's section and the key "crc" are all still
        // read.
        QCOMPARE(Open(lines), QStringList{QString(TProjectControl::ReadWarning)});
        QCOMPARE(window->ui->PC0->currentIndex(), 1);
        // The first calibration value, 100, is shown with three decimals; TS2Edit0 shows Setpoint1
        // the same way.
        QCOMPARE(window->ui->TS3Edit10->text(), QStringLiteral("100.000"));
        QCOMPARE(window->ui->TS2Edit0->text(), QStringLiteral("10.500"));
        QCOMPARE(window->Device->DeviceAddress, 1);
        // The bytes are taken right after opening. An unchanged file after saving means every
        // name's case, the foreign section and the empty lines are written back as read.
        const QByteArray before = fileBytes(Path("p.prj"));
        TScript script;
        script.Answer(QMessageBox::Yes);
        pc->SaveProject();
        // The constant holds CR where the shown box text has LF.
        QCOMPARE(script.Seen(), QStringList{QString(TProjectControl::SaveAgainQuestion).replace('\r', '\n')});
        QCOMPARE(fileBytes(Path("p.prj")), before);
    }

    void newProjectSavedAsWritesBothSections()
    {
        MakeWindow();
        QVERIFY(putFile(Path("old.prj"), WindowsText({"[Other]", "Key=Value", "[Project Settings]", "COMDeviceAddress=99",
                                                "Extra=1", "[Device]", "CRC=FFFFFFFFFFFF"})));
        TScript script;
        // Ok answers the new-project box, and the path answers the Save As dialog.
        script.Answer(QMessageBox::Ok).Choose(Path("old.prj"));
        pc->NewProject();
        pc->SaveProjectAs();
        QString params;
        // The new project's parameter block is read back as 106 hex digits, so the expected file
        // can include it.
        window->Device->BlockToHex(TDevice::ParamsBlockType, params);
        QCOMPARE(params.size(), 106);
        // Saving over an existing file keeps its other section, its unknown key "Extra" and its
        // key order. It overwrites the known values in place and adds the missing keys after them.
        QCOMPARE(fileBytes(Path("old.prj")),
                 WindowsText({"[Other]", "Key=Value", "[Project Settings]", "COMDeviceAddress=0", "Extra=1",
                              "ActivePageIndex=0", "COMPortName=COM1", "COMPortBaudRate=9600", "COMSeekPortName=COM1",
                              "COMSeekPortBaudRate=9600", "COMSeekMinDeviceAddress=0", "COMSeekMaxDeviceAddress=255",
                              "ReleTestRele1=1", "ReleTestRele2=1", "ReleTestRele3=1", "ClbdKi05=0", "ClbdKi20=0",
                              "ClbdKu=0", "ClbdRref=0", "ClbdUref=0", "ClbMiddling=6", "ClbInterval=2",
                              "ClbDecPoints=3", "OTKSensorType=0", "OTKMiddling1=1", "OTKIUMin=0", "OTKIUMax=5",
                              "OTKIMin=0", "OTKIMax=0", "OTKMiddling2=6", "OTKDecPoints=3", "DifferDecPoints1=3",
                              "DifferDecPoints2=3", "[Device]", "CRC=000000000000", "CalibCoefs=" + QString(56, '0'),
                              "Params=" + params, "ADC=" + QString(34, '0')}));
    }

    void damagedDeviceSection_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("damage");
        // Blocks are taken in file order (CRC, CalibCoefs, Params) up to the first damaged value.
        // The blocks from there on keep what the device held.
        QTest::addColumn<int>("loaded");  // blocks taken from the file
        // 105 of the 106 digits: the block is one digit short.
        QTest::newRow("short params") << "Params=" + ParamsHex().left(105) << "Значение неверной длины." << 2;
        QTest::newRow("crc too long") << "CRC=" + QString(300, '1') << "Значение неверной длины." << 0;
        QTest::newRow("not hexadecimal") << "Params=ZZ" + ParamsHex().mid(2)
                                         << "\"ZZ\" не является шестнадцатеричным числом" << 2;
    }
    void damagedDeviceSection()
    {
        QFETCH(QString, line);
        QFETCH(QString, damage);
        QFETCH(int, loaded);
        MakeWindow();
        TDevice &device = *window->Device;
        // Clearing all four blocks makes any block the file does not load read as zeros (12 or 56
        // digits).
        for (int type = 0; type < 4; ++type)
            device.ClearBlock(type);
        // The parameters are set and shown before opening, so the check at the end can prove that
        // the damaged file left them alone.
        device.HexToBlock(TDevice::ParamsBlockType, ParamsHex());
        device.ShowParams();
        pc->ResetProject();  // showing marked it modified
        const QString shownBefore = window->ui->TS3Edit10->text();
        QStringList lines{"[Project Settings]", "COMDeviceAddress=7", "[Device]", "CRC=0A0B0C0D0E0F",
                          "CalibCoefs=" + CalibHex().toLower(), "Params=" + QString(106, 'F')};
        // The row's line replaces the line with the same key, e.g. "^Params=.*" matches the Params
        // line.
        lines.replaceInStrings(QRegularExpression("^" + line.section('=', 0, 0) + "=.*"), line);
        const QStringList seen = Open(lines);
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen[0].endsWith(damage), qPrintable(seen[0]));
        // A damaged device section leaves the project modified, where a clean open leaves it
        // saved.
        QCOMPARE(int(pc->State()), int(psModified));
        QCOMPARE(window->ui->TS0SE0->value(), 7);           // the settings are on the form
        QCOMPARE(window->ui->TS3Edit10->text(), shownBefore);  // the blocks are not
        QString crc, calib, params;
        device.BlockToHex(TDevice::CRCBlockType, crc);
        device.BlockToHex(TDevice::CalibBlockType, calib);
        device.BlockToHex(TDevice::ParamsBlockType, params);
        QCOMPARE(crc, loaded > 0 ? QString("0A0B0C0D0E0F") : QString(12, '0'));
        QCOMPARE(calib, loaded > 1 ? CalibHex() : QString(56, '0'));
        QCOMPARE(params, ParamsHex());
    }

    void portListsFromThePortsPresent()
    {
        // The file must exist so that the path given in EX_COM_EXTRA_PORTS is taken as a port. The
        // window is built directly, so the four ports set in init never reach its lists.
        QVERIFY(putFile(Path("ttyDEMO"), {}));
        qputenv("EX_COM_EXTRA_PORTS", Path("ttyDEMO").toUtf8());
        window = std::make_unique<TfMain>();
        window->BuildSheets();  // the lists are filled with the sheets
        // The variable is removed after BuildSheets because the lists are filled there.
        qunsetenv("EX_COM_EXTRA_PORTS");
        for (QComboBox *list : {window->ui->TS0CB0, window->ui->TS0CB2})
            QCOMPARE(list->currentText(), Path("ttyDEMO"));
        QCOMPARE(window->ui->TS0CB1->currentText(), QStringLiteral("9600"));
        QCOMPARE(window->LinkPortText(), Path("ttyDEMO"));
        // Building the sheets alone opens no project.
        QCOMPARE(int(window->ProjectControl->State()), int(psNone));
    }

    void masksAsTheWindowShowsThem()
    {
        MakeWindow();
        Ui::TfMain &ui = *window->ui;
        // No project: the tabs hidden, only new, open, exit and help.
        QVERIFY(!ui.PC0->isVisible() && ui.M0N1->isEnabled() && ui.TB2->isEnabled());
        QVERIFY(!ui.M0N3->isEnabled() && !ui.M0N4->isEnabled() && !ui.TB4->isEnabled() && !ui.M1N1->isEnabled());
        // External: no calibration tab, device menu or device buttons.
        TScript script;
        script.Answer(QMessageBox::Ok);
        pc->NewProject();
        // NewProject without "/INT" or Admin gives the external mask.
        QVERIFY(ui.PC0->isVisible() && !ui.PC0->isTabVisible(3) && !ui.M2->menuAction()->isVisible());
        QVERIFY(!ui.TB5->isVisible() && ui.M0N3->isEnabled() && ui.TS0Button1->isEnabled());
        // Admin shows them; a saved project disables save alone.
        window->ProgramControl->SetMode(Admin);
        QVERIFY(ui.PC0->isTabVisible(3) && ui.M2->menuAction()->isVisible() && ui.TB5->isVisible());
        // The saved state is set directly, without any save.
        pc->SetState(psSaved);
        QVERIFY(!ui.M0N3->isEnabled() && !ui.TB3->isEnabled() && ui.M0N4->isEnabled() && ui.TB4->isEnabled());
        // An exchange: a running search keeps its stop button and the list enabled.
        window->ProgramControl->AccessMasks().SetAlwaysEnabled(214, true);
        window->ProgramControl->SetExchangeState(Exchanging);
        QVERIFY(ui.TS0Button2->isEnabled() && ui.TS0LB0->isEnabled() && ui.TS0GB1->isEnabled());
        QVERIFY(!ui.TS0Button1->isEnabled() && !ui.TS0CB2->isEnabled() && !ui.M0N1->isEnabled() && ui.M0N9->isEnabled());
        QVERIFY(!ui.TS3Button11->isEnabled() && ui.TS4Button2->isEnabled() && !ui.M1N4->isEnabled());
        window->ProgramControl->AccessMasks().SetAlwaysEnabled(214, false);
        window->ProgramControl->SetExchangeState(Idle);
        // Back at Idle, the buttons the exchange disabled are enabled again.
        QVERIFY(ui.TS0Button1->isEnabled() && ui.TS0Button2->isEnabled());
    }

    void calibrationNumberForms_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Numbers are written with at most 15 significant digits. 0.1f widens to
        // 0.1000000014901161…, which becomes 0.100000001490116.
        QTest::newRow("0.1 as float") << double(0.1f) << "0.100000001490116";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("negative") << -2.5 << "-2.5";
        // Below 1E-5 the exponent form is used, with "E" and no plus sign or leading zeros.
        QTest::newRow("small") << 0.000001 << "1E-6";
        QTest::newRow("small float") << double(1e-6f) << "9.99999997475243E-7";
        // 16 digits round to 15 and switch to the exponent form: 1.23456789012346E15.
        QTest::newRow("16 integer digits") << 1234567890123456.0 << "1.23456789012346E15";
        QTest::newRow("big") << -1.5e20 << "-1.5E20";
        // Rounding to 15 digits gives exactly 1E-5, which is still written plainly as 0.00001.
        QTest::newRow("rounded up") << 9.9999999999999999e-6 << "0.00001";
    }
    void calibrationNumberForms()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(TDevice::FloatToText(value), text);
    }

    void calibrationFilesThroughTheButtons()
    {
        MakeWindow("/INT");
        TScript script;
        script.Answer(QMessageBox::Ok);
        pc->NewProject();
        Ui::TfMain &ui = *window->ui;
        const QStringList typed{"0.1", "0.125", "-2", "1000", "1.5", "0", "0.001"};
        // The edits are paired with the typed texts by position. The saved file maps them to Ki05,
        // Ki20, Ku, Rref, Uref, Rl and Rc in that order.
        QLineEdit *const edits[] = {ui.TS3Edit7, ui.TS3Edit8, ui.TS3Edit9, ui.TS3Edit10, ui.TS3Edit11, ui.TS3Edit12, ui.TS3Edit13};
        for (int i = 0; i < 7; ++i)
            edits[i]->setText(typed[i]);
        const QString sub = Path("sub");
        QDir().mkpath(sub);
        // The existing file has a foreign section and an old Ku, which the save must keep and
        // replace.
        QVERIFY(putFile(sub + "/c.clb", WindowsText({"[Прочее]", "Ключ=1", "[CALIBRATION]", "Ku=7"})));
        // Saved twice to the same file: one section, the other section kept.
        script.Choose(sub + "/c.clb").Choose(sub + "/c.clb");
        ui.TS3Button9->click();
        ui.TS3Button9->click();
        // The values pass through float: 0.001 is saved as 0.00100000004749745, and 0.1 as
        // 0.100000001490116.
        QCOMPARE(fileBytes(sub + "/c.clb"),
                 WindowsText({"[Прочее]", "Ключ=1", "[CALIBRATION]", "Ku=-2", "Ki05=0.100000001490116", "Ki20=0.125",
                              "Rref=1000", "Uref=1.5", "Rl=0", "Rc=0.00100000004749745"}));
        // After the saves, the open dialog starts in the calibration file's folder, with a
        // trailing slash.
        QCOMPARE(pc->OpenDialog()->InitialDir(), sub + "/");

        // A partial file: what is missing or no number is 0; the whole model is shown again.
        QVERIFY(putFile(sub + "/part.clb", WindowsText({"[calibration]", "ku=2.5", "Rref=abc", "Rc=1e-3"})));
        ui.TS1Edit0->setText("77");
        // Cancel answers the first click's dialog and the path answers the second's.
        script.Cancel().Choose(sub + "/part.clb");
        ui.TS3Button10->click();  // cancelled: nothing changes
        QCOMPARE(ui.TS3Edit9->text(), QStringLiteral("-2"));
        ui.TS3Button10->click();
        QCOMPARE(ui.TS3Edit9->text(), QStringLiteral("2.500"));
        QCOMPARE(ui.TS3Edit7->text(), QStringLiteral("0.000"));
        QCOMPARE(ui.TS3Edit10->text(), QStringLiteral("0.000"));
        QCOMPARE(ui.TS3Edit13->text(), QStringLiteral("0.001"));
        // The 77 typed into TS1Edit0 is replaced, because loading the file redraws the whole
        // calibration model.
        QCOMPARE(ui.TS1Edit0->text(), QStringLiteral("0.000"));
        // Every scripted answer has been used, so no dialog the test expected was skipped.
        QVERIFY(script.Done());
    }
};

int main(int argc, char **argv)
{
    return fixture::Run<TestProjectFiles>(argc, argv);
}

#include "tst_project_files.moc"
