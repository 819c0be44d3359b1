// How the notes' files write their values: compact JSON, and dates as seconds since
// 2001-01-01 00:00:00 UTC.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QUuid>
#include <optional>

namespace navrillo {

QByteArray noteJson(const QJsonValue& value);
double noteSeconds(const QDateTime& when);
// The instant `seconds` after the reference date, or nothing for a value that is not a finite
// number of seconds within the years a date holds (a file may say anything).
std::optional<QDateTime> noteDate(double seconds);
// The records of a file that holds one JSON array of objects; nothing for any other file.
std::optional<QList<QJsonObject>> noteObjects(const QByteArray& bytes);
// A record's id: a UUID written as 36 characters, no braces.
std::optional<QUuid> noteId(const QJsonValue& value);

}  // namespace navrillo
