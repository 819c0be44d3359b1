// The page's colours for the native view: the front-end sends thirteen of its style colours as a
// comma-separated list of hexadecimal values with a dark and a high-contrast flag, the core passes
// them on unchanged, and the embedding keeps the last one for views built later.
#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace navrillo {

// Pieces split at ",", empty pieces dropped, spaces and tabs trimmed; each piece an unsigned 32-bit
// hexadecimal number (an optional leading "+"), anything else (a "#" or "0x" prefix, other
// characters, more than 32 bits, only spaces) black in its slot.
QList<quint32> parseHostColors(const QString& text);

struct HostTheme {
  QList<quint32> hex;
  bool dark = false;
  bool contrast = false;
  bool operator==(const HostTheme&) const = default;
};

}  // namespace navrillo
