/*
 * Wraps a window as a shared anchor, null for no window, and brings it forward unless it has been
 * destroyed meanwhile.
 */
#include "ui/accounts/quick_window_anchor.h"

namespace quorvel::ui {

std::shared_ptr<accounts::PresentationAnchor> QuickWindowAnchor::of(QWindow *window)
{
    if (!window)
        return nullptr;
    return std::make_shared<QuickWindowAnchor>(window);
}

void QuickWindowAnchor::bringToFront()
{
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->requestActivate();
}

} // namespace quorvel::ui
