// Fuzz target: the S3 client's readers of a store's XML answers on arbitrary bytes: the listing of
// a ListObjectsV2 page and the single values it takes from other answers (an upload's UploadId, an
// error's Code and Message). They must never crash, hang, leak or read past the answer, and a
// listing they accept holds no object without a key.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cloud/s3_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto listed = navrillo::S3ListParser::parse(body)) {
    for (const navrillo::S3Client::Object& o : *listed)
      if (!o.isPrefix && (o.key.isEmpty() || o.key.endsWith(u'/'))) std::abort();
  }
  for (const char* name : {"UploadId", "Code", "Message"}) {
    const auto value = navrillo::S3ListParser::valueOf(QString::fromLatin1(name), body);
    if (value && value->size() > body.size()) std::abort();
  }
  return 0;
}
