// SPDX-License-Identifier: MIT
#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "delay_demo.h"
#include "widgets.h"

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

QAccessibleInterface* Factory(const QString& /*key*/, QObject* object) {
    if (auto* slider = qobject_cast<TFillSlider*>(object)) {
        return new TSliderAccessible(slider);
    }
    if (auto* status = qobject_cast<TStatusLabel*>(object)) {
        return new TStatusAccessible(status);
    }
    // A plain QWidget window would be a "filler"; this one is the program's frame.
    if (auto* window = qobject_cast<TfrmMain*>(object)) {
        return new QAccessibleWidget(window, QAccessible::Window);
    }
    return nullptr;
}

}  // namespace

void InstallAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

}  // namespace zarn
