#include "list_accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleInterface>

namespace {

// Qt's own interface of an item view, with the selection states it leaves
// out. Everything else goes to Qt's interface, which stays registered under
// its own id.
class TSelectableView : public QAccessibleInterface {
public:
    TSelectableView(QAccessibleInterface* inner, QAbstractItemView* view) : FInner(inner), FView(view)
    {
        // Qt's interface goes with the view, as this one does; one that
        // outlives the program goes with Qt's registry at exit.
        QObject::connect(view, &QObject::destroyed,
                         [id = QAccessible::uniqueId(inner)] { QAccessible::deleteAccessibleInterface(id); });
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = FInner->state();
        switch (FView->selectionMode()) {
        case QAbstractItemView::ExtendedSelection:
            s.extSelectable = true;
            s.multiSelectable = true;
            break;
        case QAbstractItemView::MultiSelection:
        case QAbstractItemView::ContiguousSelection:
            s.multiSelectable = true;
            break;
        default:
            break;
        }
        return s;
    }

    bool isValid() const override { return FInner->isValid(); }
    QObject* object() const override { return FInner->object(); }
    QWindow* window() const override { return FInner->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return FInner->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return FInner->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return FInner->childAt(x, y); }
    QAccessibleInterface* parent() const override { return FInner->parent(); }
    QAccessibleInterface* child(int index) const override { return FInner->child(index); }
    int childCount() const override { return FInner->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override { return FInner->indexOfChild(child); }
    QString text(QAccessible::Text t) const override { return FInner->text(t); }
    void setText(QAccessible::Text t, const QString& text) override { FInner->setText(t, text); }
    QRect rect() const override { return FInner->rect(); }
    QAccessible::Role role() const override { return FInner->role(); }
    QColor foregroundColor() const override { return FInner->foregroundColor(); }
    QColor backgroundColor() const override { return FInner->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override { return FInner->interface_cast(type); }
    void virtual_hook(int id, void* data) override { FInner->virtual_hook(id, data); }

private:
    QAccessibleInterface* FInner;
    QAbstractItemView* FView;
};

bool gCreatingInner = false;

QAccessibleInterface* SelectableViewFactory(const QString& className, QObject* object)
{
    auto* view = qobject_cast<QAbstractItemView*>(object);
    if (!view || gCreatingInner || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    // Qt's interface, made by the factories after this one.
    gCreatingInner = true;
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
    gCreatingInner = false;
    return inner ? new TSelectableView(inner, view) : nullptr;
}

}  // namespace

void InstallListAccessibility()
{
    QAccessible::installFactory(SelectableViewFactory);
}
