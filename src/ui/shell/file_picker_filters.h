#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace quorvel::ui {

// The file name patterns of a file dialog's name filters ("label (*.a *.b)" or bare patterns),
// the way the dialog reads them.
QStringList namePatterns(const QStringList &nameFilters);

// Whether a file name matches one of the filters' patterns, case-sensitively, as the dialog's
// folder listing does.
bool matchesNameFilters(const QStringList &nameFilters, const QString &fileName);

// The local paths of the chosen files whose names match the filters, in order. A dialog lets
// the user type any path, so the filters are applied again to what it returns.
QStringList matchingLocalFiles(const QStringList &nameFilters, const QList<QUrl> &files);

// The application picker: desktop entry files only.
QStringList applicationPickerNameFilters();
// Where the application picker opens: the user's applications folder, else the first folder
// of the desktop's application folders that exists.
QUrl applicationPickerFolder();
// Where the sticker and avatar pickers open: the user's pictures folder, else the home folder.
QUrl picturesFolder();

} // namespace quorvel::ui
