#include "port_box.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>

#include <algorithm>

TPortBox::TPortBox(QWidget *parent) : QComboBox(parent)
{
    // The size hint follows no item: the form's layout gives the list its room, and a name
    // longer than that room shows its end.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    view()->setTextElideMode(Qt::ElideLeft);
    view()->viewport()->installEventFilter(this);
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        setToolTip(text);
        // An edit field shows the end of a name given to it, not its start; typing moves on as usual.
        if (QLineEdit *edit = lineEdit(); edit && !edit->hasFocus())
            edit->end(false);
    });
}

QRect TPortBox::TextRect() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString TPortBox::ShownText() const
{
    // The label is drawn with a small margin inside the text field.
    return fontMetrics().elidedText(currentText(), Qt::ElideLeft, TextRect().width() - 4);
}

void TPortBox::paintEvent(QPaintEvent *event)
{
    if (isEditable()) {  // the edit field draws the name
        QComboBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool TPortBox::event(QEvent *event)
{
    const bool handled = QComboBox::event(event);
    // An edit field that loses the focus shows the end of its name again.
    if (event->type() == QEvent::FocusOut && lineEdit())
        lineEdit()->end(false);
    return handled;
}

// Each name of the open list has the whole name as its tooltip, for one cut in a list wider than
// the screen. Shown here rather than kept in the list's items: a change of the current item's
// data would put its name back into an edit field over what was typed there.
bool TPortBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view()->viewport() && event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex item = view()->indexAt(help->pos());
        if (item.isValid())
            QToolTip::showText(help->globalPos(), item.data().toString(), view()->viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}

void TPortBox::showPopup()
{
    // The open list is wide enough for its longest name, and never narrower than the box.
    QAbstractItemView *list = view();
    const int frame = 2 * list->frameWidth();
    const int scrollBar = count() > maxVisibleItems() ? list->verticalScrollBar()->sizeHint().width() : 0;
    list->setMinimumWidth(std::max(width(), list->sizeHintForColumn(0) + frame + scrollBar));
    QComboBox::showPopup();
}
