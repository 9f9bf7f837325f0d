/*
 * A single-selection list box on a QListWidget that keeps its own selected index, itemIndex_, and
 * mirrors it into the widget. The items list calls the String methods as strings are inserted,
 * deleted, changed or cleared; each keeps itemIndex_ on the same item, then shows it. Selection
 * changes made from code run with the widget's signals blocked, so only the operator's selections
 * reach UserSelected and the Click handler.
 */
#include <QListWidget>
#include <QPalette>
#include <QSignalBlocker>

#include "platform/forms/qt_support.h"
#include "platform/forms/stdctrls.h"

using namespace platform::forms;

TListBox::TListBox(TWinControl* AParent) : TWinControl(AParent, new QListWidget)
{
    auto* list = static_cast<QListWidget*>(Widget());
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The selection is the item index (Qt's current row moves on focus alone).
    QObject::connect(list, &QListWidget::itemSelectionChanged, [this, list] {
        QModelIndexList selected = list->selectionModel()->selectedRows();
        UserSelected(selected.isEmpty() ? -1 : selected.first().row());
    });
    items_.SetObserver(this);
    SetBounds(0, 0, 121, 97);
    InitControl(clWindow, false);
}

TListBox::~TListBox() { items_.SetObserver(nullptr); }

void TListBox::ShowSelection()
{
    auto* list = static_cast<QListWidget*>(Widget());
    QSignalBlocker block(list);
    QSignalBlocker blockModel(list->selectionModel());
    // Both the widget and its selection model are blocked so this change does not come back as a
    // user selection.
    if (itemIndex_ >= 0) {
        list->setCurrentRow(itemIndex_, QItemSelectionModel::ClearAndSelect);
    } else {
        list->clearSelection();
        list->setCurrentRow(-1, QItemSelectionModel::Clear);
    }
}

void TListBox::SetItemIndex(int value)
{
    // Any index outside the items, including any index in an empty list, means no selection (-1).
    if (value < 0 || value >= items_.Count())
        value = -1;
    itemIndex_ = value;
    ShowSelection();
}

void TListBox::SetScrollWidth(int value) { scrollWidth_ = value < 0 ? 0 : value; }

void TListBox::UserSelected(int row)
{
    if (row == itemIndex_)
        return;
    itemIndex_ = row;
    RunHandler([this] { Click(); });
}

void TListBox::StringInserted(int index)
{
    auto* list = static_cast<QListWidget*>(Widget());
    {
        QSignalBlocker block(list);
        list->insertItem(index, ToQ(items_[index]));
    }
    // Inserting at or before the selected row shifts it down: selection 2, insert at 1, selection
    // 3.
    if (itemIndex_ >= index)
        ++itemIndex_;
    ShowSelection();
}

void TListBox::StringDeleted(int index)
{
    auto* list = static_cast<QListWidget*>(Widget());
    {
        QSignalBlocker block(list);
        QSignalBlocker blockModel(list->selectionModel());
        delete list->takeItem(index);
    }
    // Deleting the selected row clears the selection; deleting a row above it moves the index up
    // by one.
    if (index == itemIndex_)
        itemIndex_ = -1;
    else if (index < itemIndex_)
        --itemIndex_;
    ShowSelection();
}

void TListBox::StringChanged(int index)
{
    auto* list = static_cast<QListWidget*>(Widget());
    list->item(index)->setText(ToQ(items_[index]));
}

void TListBox::StringsCleared()
{
    auto* list = static_cast<QListWidget*>(Widget());
    {
        QSignalBlocker block(list);
        QSignalBlocker blockModel(list->selectionModel());
        list->clear();
    }
    itemIndex_ = -1;
    ShowSelection();
}

void TListBox::ApplyColor()
{
    QWidget* w = Widget();
    QPalette p = w->palette();
    // The field keeps its colour when disabled (only its text is greyed).
    p.setColor(QPalette::Base, ToQColor(Color()));
    w->setPalette(p);
}
