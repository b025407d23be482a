// SPDX-License-Identifier: Apache-2.0
#include "node_list.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QIcon>
#include <QStyle>

// Marks one row of a string list as selected by answering some roles differently for it, leaving
// the stored strings untouched. Setting the row announces both the old and the new one, so views
// ask data() again for just those two.
void NodeListModel::set_selected_row(int row) {
    const int before = selected_row_;
    selected_row_ = row;
    // Runs after the assignment, since a directly connected view may read data() during the
    // signal; -1, for none, is skipped.
    for (const int changed : {before, row})
        if (changed >= 0 && changed < rowCount())
            emit dataChanged(index(changed), index(changed));
}

QVariant NodeListModel::data(const QModelIndex &index, int role) const {
    // At -1 no row matches, as a valid index's row is never negative.
    if (!index.isValid() || index.row() != selected_row_)
        return QStringListModel::data(index, role);
    switch (role) {
    case Qt::FontRole: {
        QFont bold; // only the weight: family and size stay the list's
        bold.setBold(true);
        return bold;
    }
    case Qt::DecorationRole:
        return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    case Qt::AccessibleTextRole: // what a screen reader names the row: the mark too
        return QCoreApplication::translate("MainWindow", "%1, selected for uploads")
            .arg(QStringListModel::data(index, Qt::DisplayRole).toString());
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return QCoreApplication::translate("MainWindow", "Selected: uploads go to this node");
    default:
        return QStringListModel::data(index, role);
    }
}
