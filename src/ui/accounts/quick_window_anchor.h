#pragma once

#include "accounts/apple_authorization.h"

#include <QPointer>
#include <QWindow>

#include <memory>

namespace quorvel::ui {

// The window that holds a view, as the anchor of a system sign-in sheet.
class QuickWindowAnchor final : public accounts::PresentationAnchor {
public:
    explicit QuickWindowAnchor(QWindow *window) : window_(window) {}

    // An anchor for `window`; none when the view is in no window.
    static std::shared_ptr<accounts::PresentationAnchor> of(QWindow *window);

    void bringToFront() override;

private:
    QPointer<QWindow> window_;
};

} // namespace quorvel::ui
