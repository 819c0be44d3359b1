// Fuzz target: what the Drive client reads out of Google's answers, on arbitrary bytes: the token
// and folder ids of JSON answers, the user's address, and the bytes a resumable session holds
// from a 308's Range header. None may crash, hang or leak, and a held count is always positive.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cloud/replies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const char* member : {"access_token", "refresh_token", "id"})
    (void)navrillo::DriveReplies::text(body, QString::fromLatin1(member));
  (void)navrillo::DriveReplies::firstFileId(body);
  (void)navrillo::DriveReplies::userEmail(body);
  if (const auto held = navrillo::DriveReplies::storedBytes(body); held && *held <= 0) std::abort();
  return 0;
}
