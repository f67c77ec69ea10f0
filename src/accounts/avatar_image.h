#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace quorvel::accounts {

// The square picture the account page uploads as its avatar: the chosen file scaled so that its
// shorter side fills 512 × 512, centred on white (so transparency turns white), the overflow of
// the longer side cut off equally at both ends, as a JPEG. Nothing when the file is not a local
// picture with a positive size or the encoding fails.
std::optional<QByteArray> avatarJPEGData(const QUrl &file);

} // namespace quorvel::accounts
