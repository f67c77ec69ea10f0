/*
 * Holds the rows of a list view and turns each new list into the smallest single stretch of
 * removals and insertions, followed by in-place updates, all matched by key.
 */
#include "ui/shell/keyed_rows_model.h"

namespace quorvel::ui {

KeyedRowsModel::KeyedRowsModel(QString key, QObject *parent) : QAbstractListModel(parent), key_(std::move(key)) {}

void KeyedRowsModel::setRows(const QVariantList &rows)
{
    const qsizetype before = rows_.size();
    // The rows that keep their key at both ends stay; what lies between is replaced.
    qsizetype head = 0;
    while (head < rows_.size() && head < rows.size() && keyOf(rows_[head]) == keyOf(rows[head]))
        ++head;
    qsizetype tail = 0;
    // The bound by head keeps a row from counting at both ends: going from [a, a] to [a], head is
    // 1 and tail must stay 0, or inserted would be -1.
    while (tail < rows_.size() - head && tail < rows.size() - head &&
           keyOf(rows_[rows_.size() - 1 - tail]) == keyOf(rows[rows.size() - 1 - tail]))
        ++tail;

    // From [a, b, c] to [a, x, c], head and tail are both 1, so only b is removed and x inserted.
    const qsizetype removed = rows_.size() - head - tail;
    if (removed > 0) {
        beginRemoveRows({}, int(head), int(head + removed - 1));
        rows_.remove(head, removed);
        endRemoveRows();
    }
    const qsizetype inserted = rows.size() - head - tail;
    if (inserted > 0) {
        beginInsertRows({}, int(head), int(head + inserted - 1));
        for (qsizetype i = 0; i < inserted; ++i)
            rows_.insert(head + i, rows[head + i]);
        endInsertRows();
    }
    // Both lists now have equal length and matching keys. Rows just inserted compare equal, so
    // only kept rows with changed contents are announced.
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (rows_[i] == rows[i])
            continue;
        rows_[i] = rows[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
    if (rows_.size() != before)
        emit countChanged();
}

int KeyedRowsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant KeyedRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || role != Qt::UserRole)
        return {};
    return rows_[index.row()];
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const { return {{Qt::UserRole, "modelData"}}; }

} // namespace quorvel::ui
