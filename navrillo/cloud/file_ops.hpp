// File steps the transfer queue and the downloads share.
#pragma once

#include <QString>
#include <expected>
#include <functional>

namespace navrillo {

// The system's sentence for an errno value.
QString systemErrorText(int code);

// Renames `temp` to `wanted`, never replacing an item: while the name is taken, `next` gives the
// next candidate. Returns the final path or the errno of the failure.
std::expected<QString, int> moveToFreeName(const QString& temp, const QString& wanted,
                                           const std::function<QString()>& next);

}  // namespace navrillo
