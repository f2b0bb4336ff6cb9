// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace platform {
namespace {

constexpr char kHiddenProperty[] = "kestrane_hiddenFromAssistiveTechnology";

bool IsHidden(const QObject *object)
{
    return object->property(kHiddenProperty).toBool();
}

bool HasHiddenChild(const QObject *object)
{
    for (const QObject *child : object->children())
        if (IsHidden(child))
            return true;
    return false;
}

// A window as Qt presents it to assistive technology, less the controls kept from it.
class WindowAccessible : public QAccessibleWidget
{
public:
    explicit WindowAccessible(QWidget *window) : QAccessibleWidget(window, QAccessible::Window) { }

    int childCount() const override { return int(Children().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QAccessibleInterface *> children = Children();
        return index >= 0 && index < children.size() ? children.at(index) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return int(Children().indexOf(const_cast<QAccessibleInterface *>(child)));
    }

private:
    QList<QAccessibleInterface *> Children() const
    {
        QList<QAccessibleInterface *> children;
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface *child = QAccessibleWidget::child(i);
            if (child && !(child->object() && IsHidden(child->object())))
                children.append(child);
        }
        return children;
    }
};

QAccessibleInterface *WindowFactory(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !widget->isWindow()
        || className != QLatin1String(object->metaObject()->className()) || !HasHiddenChild(widget))
        return nullptr;
    return new WindowAccessible(widget);
}

} // namespace

void HideFromAssistiveTechnology(QWidget *control)
{
    static const bool installed = [] {
        QAccessible::installFactory(WindowFactory);
        return true;
    }();
    Q_UNUSED(installed);

    control->setFocusPolicy(Qt::NoFocus);
    control->setProperty(kHiddenProperty, true);
    // The window may have been presented already, before it held this control.
    QWidget *window = control->window();
    if (window == control)
        return;
    QAccessibleInterface *known = QAccessible::queryAccessibleInterface(window);
    if (known && !dynamic_cast<WindowAccessible *>(known))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
}

} // namespace platform
