/*
 * Gives a screen reader the selection states of Qt item views and, for QListView, rows counted
 * under the folder on show. A factory hooked into Qt's accessibility lookup wraps the interface Qt
 * would have made; the wrapper passes most questions on to it. For a list, child(), childAt() and
 * focusChild() all end in one cache of row objects, keyed by row and registered with Qt. Changes
 * of model, rows or root index empty that cache. The factory has to be installed before a view is
 * first asked for its interface, because Qt keeps the one it finds first.
 */
#include "list_accessibility.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QHash>
#include <QItemSelectionModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>

#include <utility>

namespace {

// One line of a list, as a screen reader sees it.
class TListLine : public QAccessibleInterface {
public:
    TListLine(QAbstractItemView* view, const QModelIndex& index) : FView(view), FIndex(index) {}

    bool isValid() const override { return FView && FIndex.isValid(); }
    // A row has no QObject behind it, so validity and window are worked out from the view instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return FView ? FView->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // Asks Qt's registry by view, so a line needs no pointer to the wrapper that made it.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FView); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name:
            return FIndex.data(Qt::DisplayRole).toString();
        case QAccessible::Description:
            return FIndex.data(Qt::ToolTipRole).toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // visualRect() answers in viewport coordinates, while accessibility wants screen ones;
        // only the corner needs mapping, the size stays.
        const QRect r = FView->visualRect(FIndex);
        return QRect(FView->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = FView->selectionModel() && FView->selectionModel()->isSelected(FIndex);
        // A view keeps its current index after losing the keyboard, so both conditions are needed
        // for a row to count as focused.
        s.focused = FView->hasFocus() && FView->currentIndex() == FIndex;
        // A row scrolled out of sight still has a rectangle: in a viewport 200 pixels high, a row
        // at y = 240 does not intersect it and is reported as both invisible and offscreen.
        s.invisible = !FView->viewport()->rect().intersects(FView->visualRect(FIndex));
        s.offscreen = s.invisible;
        return s;
    }

private:
    // Becomes null when the view is destroyed, which turns isValid() false for a line that Qt
    // still holds.
    QPointer<QAbstractItemView> FView;
    // Persistent, so it follows its row when others are inserted above and turns invalid when the
    // row is removed.
    QPersistentModelIndex FIndex;
};

// Qt's own interface of an item view, with the selection states it leaves
// out. A list's lines are its own: Qt's count the rows of the model's top
// level, not of the folder a list shows (QFileSystemModel under a root
// index), and lose every line of it. Everything else goes to Qt's
// interface, which stays registered under its own id.
class TSelectableView : public QAccessibleInterface {
public:
    TSelectableView(QAccessibleInterface* inner, QAbstractItemView* view)
        : FInner(inner), FView(view), FList(qobject_cast<QListView*>(view) != nullptr)
    {
        // Qt's interface goes with the view, as this one does; one that
        // outlives the program goes with Qt's registry at exit.
        QObject::connect(view, &QObject::destroyed,
                         [id = QAccessible::uniqueId(inner)] { QAccessible::deleteAccessibleInterface(id); });
    }
    // The connections go first: their lambdas hold this object's pointer and would otherwise call
    // into it after its end.
    ~TSelectableView() override
    {
        Unwatch();
        ForgetLines();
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

    int childCount() const override
    {
        if (!FList)
            return FInner->childCount();
        // Counts below the root index: with 3 rows at the model's top level and 12 in the folder
        // shown, the answer is 12 and child() accepts 0 to 11.
        return FView->model() ? FView->model()->rowCount(FView->rootIndex()) : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        if (!FList)
            return FInner->child(index);
        QAbstractItemModel* model = FView->model();
        if (!model || index < 0 || index >= childCount())
            return nullptr;
        // Must come before the lookup, or a line kept from another folder or model could be
        // returned for the same row number.
        Watch(model);
        const auto known = FLines.constFind(index);
        if (known != FLines.cend())
            return QAccessible::accessibleInterface(*known);
        // The cast relies on FList, which was set from a qobject_cast to QListView.
        const int column = static_cast<QListView*>(FView)->modelColumn();
        auto* line = new TListLine(FView, model->index(index, column, FView->rootIndex()));
        // Registering hands the line to Qt, which deletes it through its id; the cache therefore
        // keeps ids and not pointers.
        FLines.insert(index, QAccessible::registerAccessibleInterface(line));
        return line;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!FList)
            return FInner->indexOfChild(child);
        // Searches the cached lines by id. An interface that is not among them, such as a line
        // already forgotten, gives -1.
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        for (auto it = FLines.cbegin(); it != FLines.cend(); ++it)
            if (it.value() == id)
                return it.key();
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!FList)
            return FInner->childAt(x, y);
        // Screen to viewport coordinates, the reverse of a line's rect(). A point below the last
        // row finds no index and so no child.
        const QModelIndex index = FView->indexAt(FView->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        if (!FList)
            return FInner->focusChild();
        const QModelIndex current = FView->currentIndex();
        return FView->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt's table of a list has the same fault as its lines.
        if (FList && type == QAccessible::TableInterface)
            return nullptr;
        return FInner->interface_cast(type);
    }

    bool isValid() const override { return FInner->isValid(); }
    QObject* object() const override { return FInner->object(); }
    QWindow* window() const override { return FInner->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return FInner->relations(match);
    }
    QAccessibleInterface* parent() const override { return FInner->parent(); }
    QString text(QAccessible::Text t) const override { return FInner->text(t); }
    void setText(QAccessible::Text t, const QString& text) override { FInner->setText(t, text); }
    QRect rect() const override { return FInner->rect(); }
    QAccessible::Role role() const override { return FInner->role(); }
    QColor foregroundColor() const override { return FInner->foregroundColor(); }
    QColor backgroundColor() const override { return FInner->backgroundColor(); }
    void virtual_hook(int id, void* data) override { FInner->virtual_hook(id, data); }

private:
    // The lines are made when asked for and forgotten whenever the rows
    // change, or the list shows another folder.
    void Watch(QAbstractItemModel* model) const
    {
        // A view changes its root index without a signal from the model, so the root is compared
        // at each request for a line.
        if (FRoot != QPersistentModelIndex(FView->rootIndex())) {
            ForgetLines();
            FRoot = FView->rootIndex();
        }
        if (FWatched == model)
            return;
        Unwatch();
        ForgetLines();
        // A QPointer clears itself when the model dies, so a new model at the same address is
        // still seen as different.
        FWatched = model;
        auto forget = [this] { ForgetLines(); };
        // FView is the context object, so Qt also drops these connections when the view is
        // destroyed.
        FConnections = {
            QObject::connect(model, &QAbstractItemModel::layoutChanged, FView, forget),
            QObject::connect(model, &QAbstractItemModel::modelReset, FView, forget),
            QObject::connect(model, &QAbstractItemModel::rowsInserted, FView, forget),
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, FView, forget),
            QObject::connect(model, &QAbstractItemModel::rowsMoved, FView, forget),
        };
    }
    void Unwatch() const
    {
        for (const QMetaObject::Connection& c : std::as_const(FConnections))
            QObject::disconnect(c);
        FConnections.clear();
    }
    void ForgetLines() const
    {
        // Deletes the line objects themselves, so pointers handed out by child() end here; the
        // next request makes new ones.
        for (QAccessible::Id id : std::as_const(FLines))
            QAccessible::deleteAccessibleInterface(id);
        FLines.clear();
    }

    // Not deleted by this class: the connection made in the constructor removes it by id when the
    // view is destroyed.
    QAccessibleInterface* FInner;
    QAbstractItemView* FView;
    bool FList;
    // Row number to registered id. Mutable, like the members below, because the const child()
    // fills it on demand.
    mutable QHash<int, QAccessible::Id> FLines;
    mutable QPointer<QAbstractItemModel> FWatched;
    mutable QPersistentModelIndex FRoot;
    mutable QList<QMetaObject::Connection> FConnections;
};

// Set while the factory asks Qt for the same object again; without it that query would come back
// here and recurse without end.
bool gCreatingInner = false;

QAccessibleInterface* SelectableViewFactory(const QString& className, QObject* object)
{
    auto* view = qobject_cast<QAbstractItemView*>(object);
    // Qt asks with the object's own class name and then its base classes' names. Answering just
    // the first keeps a subclass of QListView from being taken up again as "QListView".
    if (!view || gCreatingInner || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    // Qt's interface, made by the factories after this one.
    gCreatingInner = true;
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
    gCreatingInner = false;
    // With no inner interface there is nothing to forward to, so the null answer lets Qt's search
    // continue.
    return inner ? new TSelectableView(inner, view) : nullptr;
}

}  // namespace

void InstallListAccessibility()
{
    QAccessible::installFactory(SelectableViewFactory);
}
