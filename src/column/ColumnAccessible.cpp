/*
 * Presents the column to assistive technology as a list of pictures. The factory recognises the
 * column's viewport and gives it a ColumnAccessible, which asks the view's PictureRegistry for the
 * interface of a picture. Those interfaces are made on demand, kept by index, and deleted when the
 * model is cleared or the view goes away. They read the model and the view at the time of each
 * call, so a changed picture needs no refresh here.
 */
#include "ColumnAccessible.h"

#include "ColumnModel.h"
#include "ColumnTexts.h"
#include "ColumnView.h"

#include <QAccessibleWidget>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

namespace {

// The scroll area is the parent of its viewport. Null for a null object or when the parent is no
// ColumnView, which columnFactory() relies on.
ColumnView *viewOf(QObject *viewport)
{
    return viewport ? qobject_cast<ColumnView *>(viewport->parent()) : nullptr;
}

// One picture of the column: it has no object of its own.
class PictureAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    PictureAccessible(ColumnView *view, int index) : m_view(view), m_index(index) {}

    int index() const { return m_index; }

    // The pointer turns null by itself when the view is destroyed, and the count drops when the
    // model is cleared. A client may still hold the interface at that time, so the methods that
    // read an entry check this first.
    bool isValid() const override { return m_view && m_index < m_view->model()->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_view ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view->viewport()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        const ColumnModel::Entry &entry = m_view->model()->at(m_index);
        if (kind == QAccessible::Name)
            return QFileInfo(entry.path).fileName();
        if (kind == QAccessible::Description) {
            const QString size = QString::fromUtf8(ColumnTexts::kPictureDescription)
                                     .arg(entry.size.width())
                                     .arg(entry.size.height());
            // The reason takes the place of the size once the picture can't be shown. The test is
            // for a null string, as in ColumnModel::state().
            return entry.reason.isNull() ? size : entry.reason;
        }
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect place = m_view->pictureRect(m_index);
        // Accessibility works in screen coordinates, while pictureRect() is relative to the
        // viewport.
        return QRect(m_view->viewport()->mapToGlobal(place.topLeft()), place.size());
    }
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        // isValid() must come first, since pictureRect() reads the model's entry without checking
        // the index.
        if (!isValid() || !m_view->pictureRect(m_index).intersects(m_view->viewport()->rect())) {
            state.invisible = true;
            state.offscreen = true;
        }
        state.focusable = true;
        state.focused = isValid() && m_view->hasFocus() && m_view->currentIndex() == m_index;
        return state;
    }

    // Qt asks here for the optional interfaces; without this answer the press action would not be
    // found.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && isValid())
            m_view->activate(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<ColumnView> m_view;
    int m_index = 0;
};

// The pictures' interfaces, made when asked for and dropped with the column.
class PictureRegistry : public QObject
{
public:
    // The registry is a child of its view, so it is destroyed with it and the plain pointer to the
    // view stays good for its lifetime.
    explicit PictureRegistry(ColumnView *view) : QObject(view), m_view(view)
    {
        setObjectName(QStringLiteral("PictureRegistry"));
        connect(view->model(), &ColumnModel::cleared, this, &PictureRegistry::forget);
    }
    ~PictureRegistry() override { forget(); }

    static PictureRegistry *of(ColumnView *view)
    {
        // The class has no Q_OBJECT, so the search can't tell it from another QObject by type. The
        // name does that, and must match the one set in the constructor.
        auto *registry = view->findChild<PictureRegistry *>(QStringLiteral("PictureRegistry"),
                                                            Qt::FindDirectChildrenOnly);
        return registry ? registry : new PictureRegistry(view);
    }

    QAccessibleInterface *picture(int index)
    {
        if (index < 0 || index >= m_view->model()->count())
            return nullptr;
        // A second request for the same index gets the interface already made, so a picture keeps
        // one identity for its clients.
        if (const auto found = m_ids.constFind(index); found != m_ids.cend())
            return QAccessible::accessibleInterface(*found);
        auto *created = new PictureAccessible(m_view, index);
        // Registering hands the interface to Qt's accessibility cache, which owns it from then on.
        // The id kept here is what forget() needs to delete it.
        m_ids.insert(index, QAccessible::registerAccessibleInterface(created));
        return created;
    }

    void forget()
    {
        for (const QAccessible::Id id : std::as_const(m_ids))
            QAccessible::deleteAccessibleInterface(id);
        m_ids.clear();
    }

private:
    ColumnView *m_view = nullptr;
    QHash<int, QAccessible::Id> m_ids;
};

// The viewport: a list whose items are the pictures.
class ColumnAccessible : public QAccessibleWidget
{
public:
    explicit ColumnAccessible(QWidget *viewport)
        : QAccessibleWidget(viewport, QAccessible::List, QString())
    {
    }

    ColumnView *view() const { return viewOf(widget()); }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return QString::fromUtf8(ColumnTexts::kColumnName);
        return QAccessibleWidget::text(kind);
    }
    int childCount() const override { return view() ? view()->model()->count() : 0; }
    QAccessibleInterface *focusChild() const override
    {
        ColumnView *column = view();
        // With no current picture the index is -1, which picture() turns into null.
        return column && column->hasFocus() ? child(column->currentIndex()) : nullptr;
    }
    QAccessibleInterface *child(int index) const override
    {
        ColumnView *column = view();
        return column ? PictureRegistry::of(column)->picture(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The cast below is unchecked, so the child must first look like a picture: a graphic with
        // no object behind it. The parent test that follows turns away pictures of another column.
        if (!child || child->role() != QAccessible::Graphic || child->object())
            return -1;
        const auto *picture = static_cast<const PictureAccessible *>(child);
        return picture->isValid() && picture->parent() == this ? picture->index() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        ColumnView *column = view();
        if (!column)
            return nullptr;
        // In a gap or margin pictureAt() gives -1, and child() then gives null.
        return child(column->pictureAt(column->viewport()->mapFromGlobal(QPoint(x, y))));
    }
};

QAccessibleInterface *columnFactory(const QString &, QObject *object)
{
    // The name must match the one the ColumnView constructor gives its viewport. For any other
    // object the null result lets Qt go on to its other factories.
    if (object && object->isWidgetType() && object->objectName() == QLatin1String("ColumnViewport")
        && viewOf(object))
        return new ColumnAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void installColumnAccessibility()
{
    // A static local is initialised once, so further columns don't install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(columnFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
