// What the Drive client reads out of Google's JSON answers, apart from any request, so that every
// answer goes through these few functions (and a fuzz target can feed them alone). An answer that
// is not what it should be gives nothing; none of them fails otherwise.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace navrillo::DriveReplies {

// A text member of a JSON object answer ("access_token", "refresh_token", "id").
std::optional<QString> text(const QByteArray& body, const QString& member);
// The id of the first file of a files.list answer ({"files":[{"id":...}]}).
std::optional<QString> firstFileId(const QByteArray& body);
// The user's address of an about answer ({"user":{"emailAddress":...}}).
std::optional<QString> userEmail(const QByteArray& body);
// The bytes a resumable upload session holds, from the Range header of its 308 answer
// ("bytes=0-N" holds N + 1); nothing when the header is absent, of another form, or counts past
// what a file can hold.
std::optional<qint64> storedBytes(const QByteArray& range);

}  // namespace navrillo::DriveReplies
