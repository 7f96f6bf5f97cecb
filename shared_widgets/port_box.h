#pragma once
// A list of serial ports: the setup program's link and search groups (TS0CB0, TS0CB2) and the
// driver's port dialog. A port's name runs from "/dev/pts/2" to
// "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0", and it is its end, the
// adapter's serial number before "-if00-port0", that tells two adapters apart. So a name too
// long for the closed list shows with its start cut ("…A1B2C3D4-if00-port0"), the open list is
// as wide as its longest name (cut at its start too where the screen is narrower), and the
// tooltips of the list and of each name hold the whole name. Only the display is shortened:
// currentText() stays the whole name. The list keeps the width the form gives it whatever names
// it holds, so that a long name never widens the window.
//
// An editable list (the driver's dialog, where any device path may be typed) shows its name in
// its edit field, scrolled to the name's end while the field is not being edited.
#include <QComboBox>

class TPortBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPortBox(QWidget *parent = nullptr);

    // The text the closed list shows: the current name, whole when it fits, else its end.
    QString ShownText() const;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect TextRect() const;
};
