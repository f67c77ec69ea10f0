#pragma once

namespace quorvel::ui {

// Puts Qt's own texts into Chinese, as every text of this app is: the buttons and labels of the
// standard dialogs (file pickers, message boxes) from Qt's Chinese catalogs, and the two labels
// of Qt Quick's file picker that those catalogs lack. Once per process, after the application
// object exists; later calls do nothing.
void installQtChineseTexts();

} // namespace quorvel::ui
