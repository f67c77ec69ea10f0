#pragma once

#include "shell/application_entries.h"

namespace quorvel::platform {
class Workspace;
}

namespace quorvel::shell {

// Application entries read through the workspace; icons from the entry's theme icon, or the
// theme's generic application icon when the entry names none that the theme has. Icons need a
// GUI application object. Main thread.
class DesktopEntryReader final : public ApplicationEntryReader {
public:
    // `workspace` must outlive this object.
    explicit DesktopEntryReader(platform::Workspace &workspace) : workspace_(workspace) {}
    std::optional<ApplicationEntry> read(const QString &path) override;
    std::optional<QByteArray> iconPNG(const QString &path, int size) override;

private:
    platform::Workspace &workspace_;
};

} // namespace quorvel::shell
