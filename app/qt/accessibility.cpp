// SPDX-License-Identifier: MIT
#include "app/qt/accessibility.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "app/qt/delay_demo.h"
#include "app/qt/widgets.h"

namespace zarn {
namespace {

// A slider as the user reads it: the value is the delay in ms or the wet
// level in %, "Increase" raises it, its text is "375 ms". The position
// underneath (0 at the top) and what it sends do not change: a move from
// here is a move of the thumb, handled as if the user had dragged it.
class TSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit TSliderAccessible(TFillSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return Slider()->ShownText();
        }
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return Slider()->ShownValue(); }
    void setCurrentValue(const QVariant& value) override { Slider()->SetShownValue(value.toInt()); }
    QVariant maximumValue() const override { return Slider()->maximum(); }
    QVariant minimumValue() const override { return Slider()->minimum(); }
    QVariant minimumStepSize() const override { return Slider()->singleStep(); }

    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString& action) override {
        const int step = Slider()->singleStep();
        if (action == increaseAction()) {
            Slider()->SetShownValue(Slider()->ShownValue() + step);
        } else if (action == decreaseAction()) {
            Slider()->SetShownValue(Slider()->ShownValue() - step);
        } else {
            QAccessibleWidget::doAction(action);
        }
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == increaseAction()) {
            return {QStringLiteral("Up")};
        }
        if (action == decreaseAction()) {
            return {QStringLiteral("Down")};
        }
        return QAccessibleWidget::keyBindingsForAction(action);
    }

  private:
    TFillSlider* Slider() const { return static_cast<TFillSlider*>(widget()); }
};

// The status line: its whole text (the label may show it cut) and the whole
// story behind it.
class TStatusAccessible : public QAccessibleWidget {
  public:
    explicit TStatusAccessible(TStatusLabel* label)
        : QAccessibleWidget(label, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        const auto* label = static_cast<const TStatusLabel*>(widget());
        switch (t) {
            case QAccessible::Name:
                return label->FullText();
            case QAccessible::Description:
                return label->Detail();
            default:
                return QAccessibleWidget::text(t);
        }
    }
};

// What only announces: a notification whose name is the line to say.
class TNoticeAccessible : public QAccessibleWidget {
  public:
    explicit TNoticeAccessible(TNotice* notice)
        : QAccessibleWidget(notice, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return static_cast<const TNotice*>(widget())->Line();
        }
        return {};
    }
};

// A pick-only list: named by its label (the relation Qt makes from the
// buddy), and its chosen entry as its text, which is where Orca reads a
// combo box's value when the box offers no selection.
class TComboAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit TComboAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                // An empty list has a name of its own ("no port").
                return Box()->accessibleName().isEmpty() ? Box()->currentText()
                                                         : Box()->accessibleName();
            case QAccessible::Value:
                return Box()->currentText();
            default:
                return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override {
        return QStringList{pressAction(), showMenuAction()};
    }
    void doAction(const QString& action) override {
        if (action == pressAction() || action == showMenuAction()) {
            Box()->showPopup();
        }
    }

    // The text: the chosen entry, read only.
    QString text(int startOffset, int endOffset) const override {
        return Shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Shown().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int /*position*/) override {}
    int selectionCount() const override { return 0; }
    void selection(int /*selectionIndex*/, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = 0;
    }
    void addSelection(int /*startOffset*/, int /*endOffset*/) override {}
    void removeSelection(int /*selectionIndex*/) override {}
    void setSelection(int /*selectionIndex*/, int /*startOffset*/, int /*endOffset*/) override {}
    QRect characterRect(int /*offset*/) const override { return {}; }
    int offsetAtPoint(const QPoint& /*point*/) const override { return -1; }
    void scrollToSubstring(int /*startIndex*/, int /*endIndex*/) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }

  private:
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
    QString Shown() const { return Box()->count() == 0 ? QString() : Box()->currentText(); }
};

QAccessibleInterface* Factory(const QString& /*key*/, QObject* object) {
    if (auto* slider = qobject_cast<TFillSlider*>(object)) {
        return new TSliderAccessible(slider);
    }
    if (auto* status = qobject_cast<TStatusLabel*>(object)) {
        return new TStatusAccessible(status);
    }
    if (auto* notice = qobject_cast<TNotice*>(object)) {
        return new TNoticeAccessible(notice);
    }
    if (auto* box = qobject_cast<QComboBox*>(object); box != nullptr && !box->isEditable()) {
        return new TComboAccessible(box);
    }
    // A plain QWidget window would be a "filler"; this one is the program's frame.
    if (auto* window = qobject_cast<TfrmMain*>(object)) {
        return new QAccessibleWidget(window, QAccessible::Window);
    }
    return nullptr;
}

}  // namespace

// The bridge to the screen reader connects in the background, and what
// happened before it did is never told: on a busy machine the first window
// is active and focused by then, and the reader hears nothing of it. So once
// the bridge is up, the active window and its focus are told again.
class TRetellOnActivation : public QAccessible::ActivationObserver {
  public:
    void accessibilityActiveChanged(bool active) override {
        if (!active) {
            return;
        }
        // From the event loop: the bridge starts listening after it says so.
        QTimer::singleShot(0, qApp, [] {
            QWidget* window = QApplication::activeWindow();
            if (window == nullptr) {
                return;
            }
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(window, &activate);
            if (QWidget* focus = QApplication::focusWidget()) {
                QAccessibleEvent focused(focus, QAccessible::Focus);
                QAccessible::updateAccessibility(&focused);
            }
        });
    }
};

void InstallAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        static TRetellOnActivation retell;
        QAccessible::installActivationObserver(&retell);
        return true;
    }();
    (void)installed;
}

}  // namespace zarn
