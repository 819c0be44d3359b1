/*
 * Fetches web addresses into a folder through a job queue and one shared network session. start
 * checks the address and records the job, submit hands it to the queue, begin opens the staging
 * file and sends the request, finish chooses the name and moves the file, and settle reports the
 * outcome to the queue. What a job needs on the way sits in maps keyed by its id, so a late
 * callback finds no running_ entry and does nothing. A job leaves the running state once;
 * cancelling aborts the request and passes through finish and settle as well.
 */
#include "cloud/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <cstring>

#include "cloud/file_ops.hpp"
#include "cloud/transfer.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {

namespace {

// A jar that neither keeps nor sends cookies: every download stands alone.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

bool isDroppedFromName(char32_t c) {
  // Line breaks and every other control character (NUL included) ...
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
  // ... and the bidirectional embeddings, overrides and isolates that make a name read differently.
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The path stays encoded so that only real separators split it: "/a/b%2Fc" gives "b%2Fc", which
// sanitize later decodes and cuts to "c". An address ending in "/" gives empty text, and the
// caller's fallback name applies.
QString lastUrlSegment(const QUrl& url) {
  const QString path = url.path(QUrl::FullyEncoded);
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// RFC 8187 ext-value: charset'language'percent-encoded bytes.
std::optional<QString> extValue(const QByteArray& value) {
  // Both quotes must be there; the language between them is skipped. "UTF-8''na%C3%AFve.txt" has
  // them at 5 and 6, so the bytes from 7 on decode to "naïve.txt". Another charset or broken UTF-8
  // gives nothing, which lets the plain "filename" stand.
  const qsizetype first = value.indexOf('\'');
  const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
  if (second < 0) return std::nullopt;
  const QByteArray charset = value.left(first).toLower();
  const QByteArray bytes = QByteArray::fromPercentEncoding(value.mid(second + 1));
  if (charset == "utf-8") {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
  }
  if (charset == "iso-8859-1") return QString::fromLatin1(bytes);
  return std::nullopt;
}

}  // namespace

QString DownloadManager::messageKey(StartError error) {
  switch (error) {
    case StartError::badURL:
      return QStringLiteral("download.error.url");
    case StartError::badScheme:
      return QStringLiteral("download.error.scheme");
    case StartError::noDestination:
      return QStringLiteral("download.error.destination");
  }
  return {};
}

double DownloadManager::Job::fraction() const {
  // An expected size of 0 means it is unknown and reads as no progress, which also avoids a
  // division by zero. 50 of 200 bytes give 0.25, and a count that runs past the announced size
  // stays at 1.0.
  if (expected <= 0) return 0;
  return std::min(1.0, double(received) / double(expected));
}

DownloadManager::DownloadManager(NativeFileJobCenter& jobs, QObject* parent)
    : QObject(parent), center_(jobs) {}

DownloadManager::~DownloadManager() {
  // Done in the destructor body, while the members still exist: aborting a reply can call back
  // into finish and settle.
  cancelAll();
}

qsizetype DownloadManager::activeCount() const {
  return std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return !j.state.isFinished(); });
}

// The pointer leads into jobs_ and holds only until that list changes, as it does when start
// prepends a job.
DownloadManager::Job* DownloadManager::job(const QUuid& id) {
  for (Job& j : jobs_)
    if (j.id == id) return &j;
  return nullptr;
}

std::expected<QUuid, DownloadManager::StartError> DownloadManager::start(const QString& address,
                                                                         const QUrl& into) {
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::unexpected(StartError::badURL);
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
    return std::unexpected(StartError::badScheme);
  if (!into.isLocalFile()) return std::unexpected(StartError::noDestination);

  Job j;
  j.id = QUuid::createUuid();
  j.url = url;
  // A provisional name to show while the download runs; finish replaces it with the name of the
  // saved file.
  j.fileName = sanitize(lastUrlSegment(url), QStringLiteral("download"));
  destinations_.insert(j.id, QDir::cleanPath(into.toLocalFile()));
  runners_.insert(j.id, std::make_shared<FileJobCaller>());
  jobs_.prepend(j);
  Q_EMIT jobsChanged();
  // Submission waits for the event loop, so start has returned the id before the queue sees the
  // job.
  QPointer<DownloadManager> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, id = j.id] {
        if (self) self->submit(id);
      },
      Qt::QueuedConnection);
  return j.id;
}

// Gives the queue two callbacks: one that starts the transfer through begin, and one that takes
// the queue's result. Both hold the manager by QPointer, because the queue is not owned here and
// may still keep them when the manager is gone.
void DownloadManager::submit(const QUuid& id) {
  const Job* j = job(id);
  if (!j) return;
  QPointer<DownloadManager> self(this);
  auto operation = [self, id](std::shared_ptr<FileJobTask> task) {
    if (!self || task->isCancelled()) return task->failCancelled();
    self->begin(id, std::move(task));
  };
  auto completion = [self, id](FileJobResult result) {
    if (!self) return;
    self->runners_.remove(id);
    // On success settle has already stored the completed state before it told the task.
    if (result) return;
    // A job still running at this point was ended by the queue and not by settle, for example by a
    // cancel. Its state must be set before stopRunning: the abort there leads into finish, which
    // would take it for a time-out if the job still counted as running.
    Job* j = self->job(id);
    if (j && !j->state.isFinished()) {
      j->state = result.error().isCancellation
                     ? Job::State{Job::StateCase::cancelled, {}}
                     : Job::State{Job::StateCase::failed, result.error().localizedDescription};
      Q_EMIT self->jobsChanged();
    }
    // A cancelled job stops its request now; the staging file goes when the request has ended.
    self->stopRunning(id);
  };
  center_.perform(id, j->fileName, j->url.toString(QUrl::FullyEncoded), destinations_.value(id),
                  NativeFileJobCenter::Kind::download, std::move(operation), std::move(completion),
                  runners_.value(id));
}

void DownloadManager::begin(const QUuid& id, std::shared_ptr<FileJobTask> task) {
  Job* j = job(id);
  if (!j || invalidated_) return task->failCancelled();
  // Registered before the staging file is opened, so that settle finds the task when the opening
  // fails.
  Running run;
  run.task = task;
  running_.insert(id, run);
  const QString folder = destinations_.value(id);
  auto staging =
      std::make_shared<QFile>(folder + QStringLiteral("/.") + uuidText(id) + QStringLiteral(".download"));
  // NewOnly refuses a name that exists, so opening never truncates a file already in the folder.
  if (!staging->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    const QString why = staging->errorString();
    return settle(id, {Job::StateCase::failed, why});
  }
  running_[id].staging = staging;

  // Made on first use and shared by later downloads; as a child of the manager it is deleted with
  // it.
  if (!network_) {
    network_ = new QNetworkAccessManager(this);
    network_->setCookieJar(new NoCookies(network_));
  }
  QNetworkRequest request(j->url);
  // The body is fetched from the network each time and not stored in a cache, and the Manual
  // cookie settings keep cookies out of the request beside the empty jar.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // Redirects are followed, but never from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(timeoutMs_);
  QNetworkReply* reply = network_->get(request);
  // At most this much of the body waits in memory before it is written out.
  reply->setReadBufferSize(1 << 20);
  running_[id].reply = reply;
  QPointer<DownloadManager> self(this);
  connect(reply, &QNetworkReply::readyRead, this, [self, id, reply] {
    if (!self) return;
    auto it = self->running_.find(id);
    if (it == self->running_.end() || !it->staging) return;
    // Reading empties the bounded buffer of the reply, which lets more of the body come in.
    const QByteArray chunk = reply->readAll();
    // A short write, as on a full disk, ends the request. The abort can run finish at once, which
    // removes this entry, so `it` must not be used after the call.
    if (!it->writeFailed && it->staging->write(chunk) != chunk.size()) {
      it->writeFailed = true;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::downloadProgress, this, [self, id, reply](qint64 received, qint64 expected) {
    // Qt reports the received count as the total once a body without a length has ended; the
    // size stays unknown (-1) unless the server named it.
    if (!reply->header(QNetworkRequest::ContentLengthHeader).isValid()) expected = -1;
    if (self) self->progress(id, received, expected);
  });
  connect(reply, &QNetworkReply::finished, this, [self, id] {
    if (self) self->finish(id);
  });
}

void DownloadManager::progress(const QUuid& id, qint64 received, qint64 expected) {
  if (!running_.contains(id)) return;
  Job* j = job(id);
  if (!j || j->state.isFinished()) return;
  j->received = received;
  // An unknown size arrives as -1 and is kept as 0, the value fraction tests for, while the queue
  // gets the -1 unchanged.
  j->expected = expected > 0 ? expected : 0;
  Q_EMIT jobsChanged();
  center_.updateProgress(id, received, expected);
}

void DownloadManager::finish(const QUuid& id) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  QNetworkReply* reply = it->reply;
  if (!reply) return;
  reply->deleteLater();
  // Bytes that came in after the last readyRead are still in the reply; without this read the end
  // of the file would be missing.
  if (const QByteArray rest = reply->readAll(); !rest.isEmpty() && it->staging && !it->writeFailed)
    it->writeFailed = it->staging->write(rest) != rest.size();
  const QString stagingPath = it->staging ? it->staging->fileName() : QString();
  const bool writeFailed = it->writeFailed;
  const QString writeError = it->staging ? it->staging->errorString() : QString();
  if (it->staging) it->staging->close();
  Job* j = job(id);
  auto discard = [&] {
    if (!stagingPath.isEmpty()) QFile::remove(stagingPath);
  };
  // A cancelled job comes here after its abort. settle keeps the state the job already has and
  // only passes it on to the task.
  if (!j || j->state.isFinished()) {
    discard();
    return settle(id, {Job::StateCase::cancelled, {}});
  }
  const QString folder = destinations_.take(id);
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int code = status.isValid() ? status.toInt() : 0;
  // Tested before the reply's error because Qt reports a 404 as an error too; this way the message
  // is the short "HTTP 404". With no status at all, the error test below decides.
  if (status.isValid() && (code < 200 || code > 299)) {
    discard();
    return settle(id, {Job::StateCase::failed, QStringLiteral("HTTP ") + QString::number(code)});
  }
  if (writeFailed) {
    discard();
    return settle(id, {Job::StateCase::failed, writeError});
  }
  if (reply->error() != QNetworkReply::NoError) {
    discard();
    // A transfer time-out ends the reply with the same code as an abort. The aborts made in this
    // class, for a cancelled job and for a failed write, have been dealt with above, so what
    // remains here is the time-out. The order of these tests must stay.
    const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                          reply->error() == QNetworkReply::TimeoutError;
    return settle(id, {Job::StateCase::failed,
                       timedOut ? QStringLiteral("The request timed out.") : reply->errorString()});
  }
  if (stagingPath.isEmpty() || folder.isEmpty()) {
    discard();
    return settle(id, {Job::StateCase::failed, QStringLiteral("—")});
  }
  // The server's header names the file first, then the last segment of the address reached after
  // redirects, then the name chosen in start. A candidate that sanitize empties falls back to that
  // last one.
  QString name = j->fileName;
  if (auto suggested = suggestedFilename(reply->rawHeader("Content-Disposition")))
    name = sanitize(*suggested, j->fileName);
  else if (const QString segment = lastUrlSegment(reply->url()); !segment.isEmpty())
    name = sanitize(segment, j->fileName);
  const QString target = uniqueURL(folder, name);
  if (!isContained(target, folder)) {
    discard();
    return settle(id, {Job::StateCase::failed, QStringLiteral("—")});
  }
  // Records the address that was asked for, not the one redirects led to. The attribute is set on
  // the staging file so that the file has it when it appears under its final name; a file system
  // without such attributes (ENOTSUP) still gets the download.
  const QByteArray origin = j->url.toString(QUrl::FullyEncoded).toUtf8();
  const QByteArray attr = kOriginAttribute.toUtf8();
  if (::setxattr(NativePath::encode(stagingPath).constData(), attr.constData(), origin.constData(),
                 size_t(origin.size()), 0) != 0 &&
      errno != ENOTSUP) {
    const int err = errno;
    discard();
    return settle(id, {Job::StateCase::failed, systemErrorText(err)});
  }
  // Never replaces a file that appeared under the chosen name meanwhile: the next free name is taken.
  const auto moved = moveToFreeName(stagingPath, target, [&] { return uniqueURL(folder, name); });
  if (!moved) {
    discard();
    return settle(id, {Job::StateCase::failed, systemErrorText(moved.error())});
  }
  const QString final = *moved;
  // The move may have taken another free name than `target`. The name is set before settle so that
  // listeners see it together with the completed state.
  j->fileName = QFileInfo(final).fileName();
  settle(id, {Job::StateCase::completed, final});
}

// Ends a job: the entry is taken out of running_ first, so a second call for the same id finds no
// task and the queue is told once. A state that is already finished is kept, and the task hears
// that state rather than the one passed in.
void DownloadManager::settle(const QUuid& id, Job::State state) {
  Running run = running_.take(id);
  destinations_.remove(id);
  if (Job* j = job(id); j && !j->state.isFinished()) {
    j->state = state;
    Q_EMIT jobsChanged();
  }
  // Looked up again, because a listener of jobsChanged may have called start and moved the list's
  // elements.
  const Job* j = job(id);
  if (!run.task) return;
  if (!j) return run.task->failCancelled();
  switch (j->state.value) {
    case Job::StateCase::completed:
      return run.task->succeed();
    case Job::StateCase::failed:
      return run.task->fail(j->state.text);
    default:
      return run.task->failCancelled();
  }
}

// Stops whatever a job has under way. A reply that has already ended is left to finish; without a
// reply no finished signal will come, so the staging file is removed and the job settled here.
void DownloadManager::stopRunning(const QUuid& id) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  if (it->reply && it->reply->isRunning()) {
    it->reply->abort();  // finishes through finish(), which finds the job cancelled
  } else if (!it->reply) {
    if (it->staging) QFile::remove(it->staging->fileName());
    settle(id, {Job::StateCase::cancelled, {}});
  }
}

void DownloadManager::cancelAll() {
  // A copy, because a cancel can run the completion callback, which removes entries from runners_.
  const auto runners = runners_;
  for (auto it = runners.begin(); it != runners.end(); ++it) {
    center_.cancel(it.key());
    it.value()->cancel();
  }
  // From here on begin turns its tasks away, so an operation the queue still holds opens no file
  // and sends no request.
  invalidated_ = true;
  bool changed = false;
  for (Job& j : jobs_)
    if (!j.state.isFinished()) {
      j.state = {Job::StateCase::cancelled, {}};
      changed = true;
    }
  // The states are set by now, so finish treats the aborts as cancellations. The keys are copied
  // because stopRunning can remove entries.
  const QList<QUuid> ids = running_.keys();
  for (const QUuid& id : ids) stopRunning(id);
  if (changed) Q_EMIT jobsChanged();
}

// Turns a name given by a server or an address into a single path component. Percent-decoding
// comes first so that hidden separators are seen: "..%2F..%2Fetc%2Fpasswd" becomes
// "../../etc/passwd" and is cut to "passwd". If the decoded bytes are not UTF-8, the name is used
// undecoded.
QString DownloadManager::sanitize(const QString& name, const QString& fallback) {
  QString s = name;
  {
    const QByteArray decoded = QByteArray::fromPercentEncoding(name.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(decoded);
    if (!decoder.hasError()) s = text;
  }
  const qsizetype cut = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) s = s.mid(cut + 1);
  QString kept;
  for (char32_t c : s.toUcs4())
    if (!isDroppedFromName(c)) kept.append(QString::fromUcs4(&c, 1));
  // Runs after the control characters are gone, since dropping one from between two dots would
  // make a new "..". Leading dots are removed so that ".profile" is saved as "profile".
  s = kept.replace(QStringLiteral(".."), QStringLiteral("_"));
  while (s.startsWith(QLatin1Char('.'))) s.remove(0, 1);
  qsizetype from = 0, to = s.size();
  while (from < to && (s[from] == QLatin1Char(' ') || s[from] == QLatin1Char('\t'))) ++from;
  while (to > from && (s[to - 1] == QLatin1Char(' ') || s[to - 1] == QLatin1Char('\t'))) --to;
  s = s.mid(from, to - from);
  if (s.isEmpty()) s = fallback;
  // 200 characters as the user sees them, not code units.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
  int count = 0;
  while (graphemes.toNextBoundary() >= 0) {
    // The 200th boundary is the end of the 200th character, so the cut never splits a letter from
    // its combining accent.
    if (++count == 200) {
      s.truncate(graphemes.position());
      break;
    }
  }
  return s;
}

QString DownloadManager::uniqueURL(const QString& folder, const QString& name) {
  const QString dir = QDir::cleanPath(folder) + QLatin1Char('/');
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot at the start or the end does not begin an extension. "report.pdf" is followed by "report
  // 2.pdf", "a.tar.gz" by "a.tar 2.gz", and "notes" by "notes 2".
  const bool hasExt = dot > 0 && dot < name.size() - 1;
  const QString base = hasExt ? name.left(dot) : name;
  const QString ext = hasExt ? name.mid(dot) : QString();
  QString candidate = dir + name;
  // exists follows links, so a link whose target is missing needs the second test to count as
  // taken.
  for (qint64 n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
    candidate = dir + base + QLatin1Char(' ') + QString::number(n) + ext;
  return candidate;
}

bool DownloadManager::isContained(const QString& path, const QString& folder) {
  QString dir = QDir::cleanPath(folder);
  // The closing slash keeps "/data/in2/x" from passing as inside "/data/in"; the root folder
  // already ends with one.
  if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return QDir::cleanPath(path).startsWith(dir);
}

std::optional<QString> DownloadManager::suggestedFilename(const QByteArray& contentDisposition) {
  std::optional<QString> plain, extended;
  // Parameters are split at ";" outside quoted strings.
  QByteArray header = contentDisposition;
  qsizetype i = header.indexOf(';');
  if (i < 0) return std::nullopt;
  while (i < header.size()) {
    // At the top of the loop `i` stands on a ";" or at the end, and this steps over it.
    ++i;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
    const qsizetype eq = header.indexOf('=', i);
    if (eq < 0) break;
    const QByteArray key = header.mid(i, eq - i).trimmed().toLower();
    i = eq + 1;
    QByteArray value;
    if (i < header.size() && header[i] == '"') {
      // Inside quotes a ";" belongs to the value and a backslash takes the next character
      // literally: filename="a;b.txt" gives "a;b.txt".
      for (++i; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value.append(header[i]);
      }
      const qsizetype next = header.indexOf(';', i);
      i = next < 0 ? header.size() : next;
    } else {
      const qsizetype next = header.indexOf(';', i);
      value = header.mid(i, (next < 0 ? header.size() : next) - i).trimmed();
      i = next < 0 ? header.size() : next;
    }
    if (key == "filename*") {
      if (auto v = extValue(value)) extended = *v;
    } else if (key == "filename") {
      QStringDecoder decoder(QStringDecoder::Utf8);
      const QString text = decoder.decode(value);
      // Bytes that are not UTF-8 are read as Latin-1, which accepts any byte.
      plain = decoder.hasError() ? QString::fromLatin1(value) : text;
    }
  }
  if (extended && !extended->isEmpty()) return extended;
  if (plain && !plain->isEmpty()) return plain;
  return std::nullopt;
}

}  // namespace navrillo
