// SPDX-License-Identifier: Apache-2.0
// The node list's rows: the account's node addresses, with the selected node marked apart
// from the current row and the highlight.
#pragma once

#include <QStringListModel>

class NodeListModel : public QStringListModel {
  public:
    using QStringListModel::QStringListModel;

    // The row of the node that uploads go to; -1: none. Only a selection moves it.
    void set_selected_row(int row);
    int selected_row() const { return selected_row_; }

    QVariant data(const QModelIndex &index, int role) const override;

  private:
    int selected_row_ = -1;
};
