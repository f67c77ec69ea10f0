#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace quorvel::ui {

// A list of rows for a QML view, each a map that names itself by one key. A new list replaces
// the old one row by row: rows whose key stays in place are updated where they are, and only
// the stretch that differs is removed and inserted. A view over it keeps its scroll position
// and its delegates, with the focus inside them, across a change of some rows. Delegates read
// their row as `modelData`.
class KeyedRowsModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit KeyedRowsModel(QString key, QObject *parent = nullptr);

    void setRows(const QVariantList &rows);
    const QVariantList &rows() const { return rows_; }
    int count() const { return int(rows_.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QVariant keyOf(const QVariant &row) const { return row.toMap().value(key_); }

    QString key_;
    QVariantList rows_;
};

} // namespace quorvel::ui
