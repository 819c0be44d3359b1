#include "tools/share_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "foundation/file_system.hpp"
#include "foundation/formatters.hpp"
#include "foundation/native_path.hpp"
#include "foundation/pane_model.hpp"

namespace navrillo {

// The body of one file response, written by a thread of the server's writer pool: the socket is
// put in blocking mode with a send time-out and the kernel moves the file to it with sendfile(2),
// block by block, so the bytes never pass through this process and a download costs no event-loop
// round trips; a fast client never holds the GUI thread. The main thread cuts a transfer with
// `cancel`, which wakes a blocked send at once; the descriptors are closed only by the writer, under
// the lock, so a cut never reaches a reused descriptor.
class FileTransfer {
 public:
  // The most one sendfile call moves: the file's size and a cut are looked at between blocks.
  static constexpr qint64 kBlock = 8 * LocalShareServer::kPiece;
  // A finished response waits at most this long for the client to close before the socket is closed.
  static constexpr int kLingerMs = 2000;

  struct Pace {
    int stallMs;
    qint64 minimumBytes;  // in each window; 0: no minimum
    int windowMs;
  };

  FileTransfer(int socket, int file, QByteArray head, qint64 size, Pace pace)
      : socket_(socket), file_(file), head_(std::move(head)), size_(size), pace_(pace) {}
  ~FileTransfer() { closeDescriptors(); }

  void cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (socket_ < 0) return;
    resetOnClose();
    ::shutdown(socket_, SHUT_RDWR);
  }

  // Runs on a writer thread; returns once the descriptors are closed.
  void run() {
    if (deliver())
      lingeringClose();
    else
      reset();
    closeDescriptors();
  }

 private:
  // A cut or failed transfer is reset when closed, not drained: the client learns at once that the
  // body is short, and the kernel keeps no unsent bytes for it.
  void resetOnClose() {
    const linger reset{1, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }

  void reset() {
    const std::lock_guard lock(mutex_);
    if (socket_ >= 0) resetOnClose();
  }

  bool cancelled() {
    const std::lock_guard lock(mutex_);
    return cancelled_;
  }

  bool deliver() {
    const int flags = ::fcntl(socket_, F_GETFL);
    if (flags < 0 || ::fcntl(socket_, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    // A send waits at most a window (or the stall time) before the pace is looked at again.
    const int waitMs = paced() ? std::min(pace_.stallMs, pace_.windowMs) : pace_.stallMs;
    const timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sinceProgress_.start();
    window_.start();
    if (!sendAll(head_.constData(), head_.size(), size_ > 0 ? MSG_MORE : 0)) return false;
    const SigpipeHeld sigpipe;
    off_t offset = 0;
    while (offset < size_) {
      if (cancelled()) return false;
      struct stat st {};
      if (::fstat(file_, &st) != 0 || qint64(st.st_size) != size_)
        return false;  // the file changed size: the announced length can no longer hold
      const qint64 want = std::min(kBlock, size_ - offset);
      const ssize_t n = ::sendfile(socket_, file_, &offset, size_t(want));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return false;                                            // the file ended early
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;  // peer gone, cut, unreadable
      if (!progressed(n)) return false;
    }
    return true;
  }

  // sendfile has no MSG_NOSIGNAL: a send on a socket shut by the peer or by `cancel` raises SIGPIPE
  // at the sending thread. It is held blocked on this thread while the body goes out, and one raised
  // meanwhile is taken off before it is unblocked, so it never reaches the process.
  class SigpipeHeld {
   public:
    SigpipeHeld() {
      sigemptyset(&pipe_);
      sigaddset(&pipe_, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~SigpipeHeld() {
      const timespec none{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
      ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

   private:
    sigset_t pipe_;
    sigset_t before_;
  };

  bool paced() const { return pace_.minimumBytes > 0 && pace_.windowMs > 0; }

  // False when the peer is gone, the transfer was cut or the client falls behind the pace
  // (`progressed`). MSG_NOSIGNAL: a send on a socket shut by the peer or by `cancel` must not raise
  // SIGPIPE.
  bool sendAll(const char* data, qint64 size, int flags) {
    qint64 written = 0;
    while (written < size) {
      const ssize_t n = ::send(socket_, data + written, size_t(size - written), MSG_NOSIGNAL | flags);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      if (n > 0) written += n;
      if (!progressed(n)) return false;
    }
    return true;
  }

  // Counts `sent` bytes (none: the send waited out its time-out) against the pace; false when the
  // client took nothing for the stall time, or less than the minimum in a window: a reader that
  // takes a byte now and then would otherwise hold its slot for as long as it likes.
  bool progressed(ssize_t sent) {
    if (sent > 0) {
      windowSent_ += sent;
      sinceProgress_.start();
    } else if (sinceProgress_.elapsed() >= pace_.stallMs) {
      return false;
    }
    if (paced() && window_.elapsed() >= pace_.windowMs) {
      if (windowSent_ < pace_.minimumBytes) return false;
      windowSent_ = 0;
      window_.start();
    }
    return true;
  }

  // The whole response is queued: end the sending side and wait (bounded) for the client to close.
  // Closing with unread request bytes still queued would reset the connection and throw away the
  // tail of the body that the kernel has not sent yet.
  void lingeringClose() {
    ::shutdown(socket_, SHUT_WR);
    QElapsedTimer waited;
    waited.start();
    char sink[4096];
    for (;;) {
      const qint64 left = kLingerMs - waited.elapsed();
      if (left <= 0 || cancelled()) return;
      pollfd p{socket_, POLLIN, 0};
      const int ready = ::poll(&p, 1, int(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;
      const ssize_t n = ::recv(socket_, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }

  void closeDescriptors() {
    const std::lock_guard lock(mutex_);
    if (socket_ >= 0) ::close(socket_);
    if (file_ >= 0) ::close(file_);
    socket_ = file_ = -1;
  }

  std::mutex mutex_;
  bool cancelled_ = false;
  int socket_;
  int file_;
  const QByteArray head_;
  const qint64 size_;
  const Pace pace_;
  QElapsedTimer sinceProgress_;
  QElapsedTimer window_;
  qint64 windowSent_ = 0;
};

// One accepted connection: reads the request line (bounded in size and time), then sends one
// response. Small responses go out through the socket on this thread; a file response hands the
// socket to a `FileTransfer` on the writer pool.
class ShareConnection : public QObject {
 public:
  ShareConnection(LocalShareServer* server, QTcpSocket* socket, QUuid id, QUuid generation, quint64 serial)
      : QObject(server),
        server_(server),
        socket_(socket),
        id_(id),
        generation_(generation),
        serial_(serial),
        address_(socket->peerAddress()) {
    socket_->setParent(this);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { close(); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadable(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { timer_.start(writeBoundMs()); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { finish(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
      if (socket_->state() == QAbstractSocket::UnconnectedState) finish();
    });
    timer_.start(server->requestTimeoutMs_);
  }

  QUuid id() const { return id_; }
  QUuid generation() const { return generation_; }
  // The order connections came in, and whether this one has yet to send its request.
  quint64 serial() const { return serial_; }
  bool waitingForRequest() const { return state_ == State::reading; }
  const QHostAddress& address() const { return address_; }

  // Ends the connection at once (stop, remove, time-outs).
  void close() {
    if (done_) return;
    if (transfer_) transfer_->cancel();
    socket_->abort();
    finish();
  }

  void send(const HTTPResponse& response) {
    state_ = State::responding;
    timer_.start(writeBoundMs());
    socket_->write(response.bytes());
    socket_->disconnectFromHost();
  }

  // The socket leaves Qt here: a descriptor of its own goes to the writer, and Qt's is closed (a
  // plain close, which leaves the connection open through the copy). Nothing was written through
  // Qt for this response, so no bytes can overtake others.
  void sendFile(int fd, const QByteArray& head, qint64 size) {
    state_ = State::streaming;
    timer_.stop();
    const int socket = ::fcntl(int(socket_->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    socket_->disconnect(this);
    socket_->abort();
    if (socket < 0) {
      ::close(fd);
      finish();
      return;
    }
    transfer_ = std::make_shared<FileTransfer>(
        socket, fd, head, size,
        FileTransfer::Pace{server_->stallTimeoutMs_, server_->minimumBytes_, server_->rateWindowMs_});
    server_->startTransfer(id_, transfer_);
  }

  // The writer is done with the socket (called on this thread).
  void transferEnded() { finish(); }

 private:
  enum class State { reading, responding, streaming };

  // A response to a request that named a shared item may take the stall time per write; any other
  // goes out within the request time, or the connection ends.
  int writeBoundMs() const {
    if (!server_) return 0;
    return server_->connectionTokens_.contains(id_) ? server_->stallTimeoutMs_ : server_->requestTimeoutMs_;
  }

  void onReadable() {
    if (state_ != State::reading) {
      socket_->readAll();  // anything after the request line is not looked at
      return;
    }
    buffer_ += socket_->read(LocalShareServer::kMaxRequestLine + 1 - buffer_.size());
    // Leading empty lines are skipped; the request line ends at the first CR LF after them.
    qsizetype start = 0;
    while (buffer_.mid(start, 2) == "\r\n") start += 2;
    const qsizetype end = buffer_.indexOf("\r\n", start);
    if (end < 0) {
      if (buffer_.size() > LocalShareServer::kMaxRequestLine) close();
      return;
    }
    const std::optional<HTTPRequestLine> line = LocalShareServer::parseRequestLine(buffer_.left(end + 2));
    buffer_.clear();
    if (!line) {
      close();
      return;
    }
    state_ = State::responding;
    timer_.stop();
    server_->serve(this, *line);
  }

  void finish() {
    if (done_) return;
    done_ = true;
    timer_.stop();
    if (server_) server_->ended(id_);
    deleteLater();
  }

  QPointer<LocalShareServer> server_;
  QTcpSocket* socket_;
  QUuid id_;
  QUuid generation_;
  quint64 serial_;
  QHostAddress address_;
  QTimer timer_;
  QByteArray buffer_;
  State state_ = State::reading;
  bool done_ = false;
  std::shared_ptr<FileTransfer> transfer_;
};

namespace {

const char kPageHead[] =
    "<!doctype html><html><head><meta charset=\"utf-8\">\n<meta name=\"viewport\" "
    "content=\"width=device-width,initial-scale=1\">\n<title>";
const char kStyle[] =
    "</title>\n<style>\nbody{font:14px -apple-system,Segoe "
    "UI,Roboto,sans-serif;margin:0;padding:24px;background:#"
    "14161a;color:#e6e8ec}\nh1{font-size:16px;font-weight:600;margin:0 0 "
    "4px}\np{color:#8b8f98;font-size:12px;"
    "margin:0 0 18px}\ntable{border-collapse:collapse;width:100%;max-width:760px}\ntd{padding:7px "
    "10px;border-"
    "bottom:1px solid "
    "#23262c}\ntd:last-child{text-align:right;color:#8b8f98;white-space:nowrap}\na{color:#5b9dff;"
    "text-decoration:none}a:hover{text-decoration:underline}\n</style></head><body>\n<h1>";

QByteArray headOf(const QList<QByteArray>& lines) {
  QByteArray out;
  for (const QByteArray& line : lines) out += line + "\r\n";
  return out + "\r\n";
}

QString resolvedPath(const QString& path) {
  char buffer[PATH_MAX];
  if (!::realpath(NativePath::encode(path).constData(), buffer)) return {};
  return NativePath::decode(buffer);
}

bool hiddenComponent(const QStringList& components) {
  return std::any_of(components.begin(), components.end(),
                     [](const QString& c) { return c.startsWith(QLatin1Char('.')); });
}

// Opens `relative` (components without links, as realpath gave them) beneath the open root, one
// component at a time without following links: a link swapped in after the check is refused, so
// nothing outside the share can be opened. Returns -1 when any step fails.
int openBeneath(const QString& root, const QStringList& relative) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(NativePath::encode(root).constData(), flags);
  for (const QString& component : relative) {
    if (fd < 0) return -1;
    const int next = ::openat(fd, NativePath::encode(component).constData(), flags);
    ::close(fd);
    fd = next;
  }
  return fd;
}

struct ListedEntry {
  QString name;
  bool isDirectory = false;
  qint64 size = 0;
};

// Whether `path` (a link's own path) leads to something the server would serve: inside the share at
// `rootPath`, and not hidden there.
bool servedTarget(const QString& path, const QString& rootPath) {
  const QString target = resolvedPath(path);
  if (target.isEmpty()) return false;
  if (target == rootPath) return true;
  const QString prefix = rootPath == QLatin1String("/") ? rootPath : rootPath + QLatin1Char('/');
  return target.startsWith(prefix) && !hiddenComponent(target.mid(prefix.size()).split(QLatin1Char('/')));
}

// The entries of the open folder at `folder` that a request would be served: folders and regular
// files, and links only where they lead to one inside the share (a link out of it would list its
// target's size and then be refused).
QList<ListedEntry> listFolder(int fd, const QString& folder, const QString& rootPath) {
  QList<ListedEntry> out;
  const int copy = ::dup(fd);
  if (copy < 0) return out;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return out;
  }
  while (const dirent* d = ::readdir(dir)) {
    if (d->d_name[0] == '.') continue;  // hidden entries (and "." and "..") are never listed
    ListedEntry e;
    e.name = NativePath::decode(d->d_name);
    struct stat own {};
    struct stat st {};
    if (::fstatat(::dirfd(dir), d->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(own.st_mode) && !servedTarget(folder + QLatin1Char('/') + e.name, rootPath)) continue;
    if (::fstatat(::dirfd(dir), d->d_name, &st, 0) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
      continue;
    e.isDirectory = S_ISDIR(st.st_mode);
    e.size = e.isDirectory ? 0 : qint64(st.st_size);
    out.append(e);
  }
  ::closedir(dir);
  std::stable_sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) {
    return naturalCompare(a.name, b.name) < 0;
  });
  return out;
}

// Links carry each name's own bytes; the text shows it with replacement characters.
QString listingPage(int fd, const QString& folder, const QString& rootPath, const QString& token,
                    const QString& relative) {
  const QString rootName = FileSystemService::lastComponent(rootPath);
  QString rows;
  if (!relative.isEmpty()) rows += QStringLiteral("<tr><td colspan=\"2\"><a href=\"../\">../</a></td></tr>");
  for (const ListedEntry& e : listFolder(fd, folder, rootPath)) {
    const QString mark = e.isDirectory ? QStringLiteral("/") : QString();
    const QString size = e.isDirectory ? QString() : Formatters::bytes(e.size);
    rows += QStringLiteral("<tr><td><a href=\"") + LocalShareServer::percentEncode(e.name, false) + mark +
            QStringLiteral("\">") + LocalShareServer::htmlEscape(NativePath::display(e.name)) + mark +
            QStringLiteral("</a></td><td>") + size + QStringLiteral("</td></tr>");
  }
  const QString subtitle = QStringLiteral("/") + token + relative;
  const QString title = LocalShareServer::htmlEscape(NativePath::display(rootName));
  return QLatin1String(kPageHead) + title + QLatin1String(kStyle) + title + QStringLiteral("</h1>\n<p>") +
         LocalShareServer::htmlEscape(NativePath::display(subtitle)) + QStringLiteral("</p>\n<table>") +
         rows + QStringLiteral("</table>\n</body></html>");
}

}  // namespace

QString SharedItem::name() const {
  return FileSystemService::lastComponent(url);
}

HTTPResponse HTTPResponse::status(int code, const QString& reason) {
  const QByteArray body = QByteArray::number(code) + ' ' + reason.toUtf8();
  return {headOf({"HTTP/1.1 " + body, "Content-Type: text/plain; charset=utf-8",
                  "Content-Length: " + QByteArray::number(body.size()), "Connection: close",
                  "Cache-Control: no-store"}),
          body};
}

HTTPResponse HTTPResponse::html(const QString& page) {
  const QByteArray body = page.toUtf8();
  return {headOf({"HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8",
                  "Content-Length: " + QByteArray::number(body.size()), "Connection: close",
                  "Cache-Control: no-store"}),
          body};
}

HTTPResponse HTTPResponse::redirect(const QString& location) {
  const QByteArray body = "301 Moved Permanently";
  return {
      headOf({"HTTP/1.1 301 Moved Permanently", "Location: " + location.toUtf8(),
              "Content-Type: text/plain; charset=utf-8", "Content-Length: " + QByteArray::number(body.size()),
              "Connection: close", "Cache-Control: no-store"}),
      body};
}

LocalShareServer::LocalShareServer(QObject* parent) : QObject(parent) {
  writers_.setMaxThreadCount(kMaxConnections);
}

LocalShareServer::~LocalShareServer() {
  stop();
  // Every transfer was cut by `stop`, which wakes a blocked send at once, so this wait is short; the
  // writers post to this object, which must outlive them.
  writers_.waitForDone();
}

void LocalShareServer::setOpen(bool open) {
  if (isOpen_ == open) return;
  isOpen_ = open;
  Q_EMIT changed();
}

bool LocalShareServer::systemRandom(unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(bytes + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

std::optional<QString> LocalShareServer::makeToken(const RandomSource& random) {
  unsigned char bytes[12];
  if (!random || !random(bytes, sizeof bytes)) return std::nullopt;
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

void LocalShareServer::share(const QList<QString>& urls) {
  bool tokenFailed = false;
  for (const QString& url : urls) {
    const QString resolved = resolvedPath(url);
    const QString location = resolved.isEmpty() ? QDir::cleanPath(url) : resolved;
    struct stat st {};
    const bool isDirectory =
        ::stat(NativePath::encode(location).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    if (std::any_of(items_.begin(), items_.end(), [&](const SharedItem& i) { return i.url == location; }))
      continue;
    const std::optional<QString> token = makeToken(random_);
    if (!token) {
      tokenFailed = true;
      continue;
    }
    roots_.insert(*token, location);
    items_.append({*token, location, isDirectory, 0});
  }
  isOpen_ = true;
  if (!isRunning_) start();
  // Set after starting, which clears the last error: the panel must still learn that a location
  // stayed unshared.
  if (tokenFailed && !lastError_) lastError_ = QStringLiteral("random_token_failed");
  Q_EMIT changed();
}

void LocalShareServer::shareAfterInspectorDismissal(const QList<QString>& urls) {
  const QUuid generation = accountGeneration_;
  QPointer<LocalShareServer> self(this);
  QTimer::singleShot(shareDelayMs_, this, [self, generation, urls] {
    if (self && self->accountGeneration_ == generation) self->share(urls);
  });
}

void LocalShareServer::remove(const SharedItem& item) {
  roots_.remove(item.id);
  items_.removeIf([&](const SharedItem& i) { return i.id == item.id; });
  const auto tokens = connectionTokens_;
  for (auto it = tokens.begin(); it != tokens.end(); ++it) {
    if (it.value() != item.id) continue;
    connectionTokens_.remove(it.key());
    if (ShareConnection* c = activeConnections_.take(it.key())) c->close();
  }
  Q_EMIT changed();
  if (items_.isEmpty()) stop();
}

void LocalShareServer::start() {
  if (listener_) return;
  lastError_.reset();
  listenerGeneration_ = QUuid::createUuid();
  auto* listener = new QTcpServer(this);
  // QTcpServer allows address reuse on Unix, so a port left in TIME_WAIT binds again.
  if (!listener->listen(listenAddress_, preferredPort_) && !listener->listen(listenAddress_, 0)) {
    lastError_ = listener->errorString();
    delete listener;
    Q_EMIT changed();
    return;
  }
  listener_ = listener;
  connect(listener, &QTcpServer::newConnection, this, [this, listener] {
    if (listener == listener_) accept();
  });
  connect(listener, &QTcpServer::acceptError, this, [this, listener] {
    if (listener != listener_) return;
    lastError_ = listener->errorString();
    stop();
  });
  port_ = listener->serverPort();
  address_ = addressProvider_ ? addressProvider_() : std::nullopt;
  isRunning_ = true;
  Q_EMIT changed();
}

void LocalShareServer::stop() {
  listenerGeneration_ = QUuid::createUuid();
  if (listener_) {
    listener_->close();
    listener_->deleteLater();
    listener_ = nullptr;
  }
  const auto connections = activeConnections_;
  activeConnections_.clear();
  connectionTokens_.clear();
  for (ShareConnection* c : connections) c->close();
  const bool wasRunning = isRunning_ || port_ != 0 || address_;
  isRunning_ = false;
  port_ = 0;
  address_.reset();
  if (wasRunning) Q_EMIT changed();
}

std::optional<QString> LocalShareServer::link(const SharedItem& item) const {
  if (!address_ || !isRunning_) return std::nullopt;
  return QStringLiteral("http://%1:%2/%3/").arg(*address_).arg(port_).arg(item.id);
}

void LocalShareServer::resetForLogout() {
  accountGeneration_ = QUuid::createUuid();
  stop();
  roots_.clear();
  items_.clear();
  lastError_.reset();
  isOpen_ = false;
  Q_EMIT changed();
}

void LocalShareServer::noteDownload(const QString& token) {
  for (SharedItem& i : items_)
    if (i.id == token) {
      ++i.downloads;
      Q_EMIT changed();
      return;
    }
}

std::optional<QString> LocalShareServer::chooseAddress(const QList<Interface>& interfaces) {
  std::optional<QString> fallback;
  for (const Interface& i : interfaces) {
    if (!i.up || i.loopback || !i.ipv4) continue;
    if (i.name.startsWith(QLatin1String("en"))) return i.ipv4;
    if (!fallback) fallback = i.ipv4;
  }
  return fallback;
}

std::optional<QString> LocalShareServer::localAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0 || !list) return std::nullopt;
  QList<Interface> interfaces;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    Interface i;
    i.name = QString::fromLocal8Bit(a->ifa_name);
    i.up = a->ifa_flags & IFF_UP;
    i.loopback = a->ifa_flags & IFF_LOOPBACK;
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      char host[1025];
      if (::getnameinfo(a->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
        i.ipv4 = QString::fromLatin1(host);
    }
    interfaces.append(i);
  }
  ::freeifaddrs(list);
  return chooseAddress(interfaces);
}

QString LocalShareServer::mimeType(const QString& path) {
  const QString last = FileSystemService::lastComponent(path);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot > 0 ? last.mid(dot + 1).toLower() : QString();
  static const QHash<QString, QString> types = {
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/plain; charset=utf-8"},
      {"log", "text/plain; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"json", "application/json"},
      {"zip", "application/zip"},
      {"mp4", "video/mp4"},
      {"mp3", "audio/mpeg"},
  };
  return types.value(ext, QStringLiteral("application/octet-stream"));
}

QString LocalShareServer::percentEncode(const QString& text, bool queryAllowed) {
  const QByteArray extra =
      queryAllowed ? QByteArrayLiteral("-._~!$&'()*+,;=:@/?") : QByteArrayLiteral("-._~!$&'()*+,=:@/");
  QString out;
  for (const char raw : NativePath::encode(text)) {
    const auto c = static_cast<unsigned char>(raw);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c && extra.contains(char(c))))
      out += QLatin1Char(char(c));
    else
      out += QStringLiteral("%%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}

QString LocalShareServer::htmlEscape(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  out.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
  return out;
}

void LocalShareServer::accept() {
  while (listener_ && listener_->hasPendingConnections()) {
    QTcpSocket* socket = listener_->nextPendingConnection();
    const QHostAddress from = socket->peerAddress();
    int fromThere = 0;
    ShareConnection* oldestWaiting = nullptr;
    for (ShareConnection* c : std::as_const(activeConnections_)) {
      if (c->address() == from) ++fromThere;
      if (c->waitingForRequest() && (!oldestWaiting || c->serial() < oldestWaiting->serial()))
        oldestWaiting = c;
    }
    // Every slot taken: the connection that has waited longest without sending its request makes
    // room, so connections that send nothing cannot keep a newcomer out.
    const bool full = activeConnections_.size() >= kMaxConnections;
    if (fromThere >= perAddressLimit_ || (full && !oldestWaiting)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    if (full) oldestWaiting->close();
    const QUuid id = QUuid::createUuid();
    activeConnections_.insert(id, new ShareConnection(this, socket, id, listenerGeneration_, ++accepted_));
  }
}

void LocalShareServer::startTransfer(const QUuid& id, std::shared_ptr<FileTransfer> transfer) {
  writers_.start([this, id, transfer = std::move(transfer)] {
    transfer->run();
    QMetaObject::invokeMethod(
        this,
        [this, id] {
          // A connection cut meanwhile has already left the registry.
          if (ShareConnection* c = activeConnections_.value(id)) c->transferEnded();
        },
        Qt::QueuedConnection);
  });
}

void LocalShareServer::ended(const QUuid& id) {
  activeConnections_.remove(id);
  connectionTokens_.remove(id);
}

void LocalShareServer::serve(ShareConnection* connection, const HTTPRequestLine& request) {
  if (!listener_ || connection->generation() != listenerGeneration_ ||
      !activeConnections_.contains(connection->id())) {
    connection->close();
    return;
  }
  if (request.method != QLatin1String("GET"))
    return connection->send(HTTPResponse::status(405, "Method Not Allowed"));
  const QString target = request.path.section(QLatin1Char('?'), 0, 0, QString::SectionSkipEmpty);
  const QString path = target.isEmpty() ? request.path : target;
  QStringList segments;
  for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    // The bytes a link names, whether or not they are UTF-8: a page's link leads back to its entry.
    const QString decoded = NativePath::decode(QByteArray::fromPercentEncoding(piece.toUtf8()));
    if (!decoded.isEmpty()) segments.append(decoded);
  }
  const auto notFound = [&] { connection->send(HTTPResponse::status(404, "Not Found")); };
  const auto forbidden = [&] { connection->send(HTTPResponse::status(403, "Forbidden")); };
  if (segments.isEmpty() || !roots_.contains(segments.first())) return notFound();
  const QString token = segments.takeFirst();
  const QString root = roots_.value(token);
  connectionTokens_.insert(connection->id(), token);

  // The walk inside the share, normalised without touching the disk. An encoded slash may carry
  // more components in one segment; ".." that would climb out of the share is refused.
  QStringList relative;
  for (const QString& segment : segments) {
    if (segment == QLatin1String(".") || segment == QLatin1String("..")) return forbidden();
    if (segment.contains(QChar(0))) return notFound();
    for (const QString& part : segment.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      if (part == QLatin1String(".")) continue;
      if (part == QLatin1String("..")) {
        if (relative.isEmpty()) return forbidden();
        relative.removeLast();
      } else {
        relative.append(part);
      }
    }
  }
  // Folder pages hide dot entries, and the server does not serve what the pages hide.
  if (hiddenComponent(relative)) return notFound();

  const QString rootPath = resolvedPath(root);
  if (rootPath.isEmpty()) return notFound();
  const QString joined =
      relative.isEmpty() ? rootPath : rootPath + QLatin1Char('/') + relative.join(QLatin1Char('/'));
  const QString resolved = resolvedPath(joined);
  if (resolved.isEmpty()) return notFound();
  const QString prefix = rootPath == QLatin1String("/") ? rootPath : rootPath + QLatin1Char('/');
  if (resolved != rootPath && !resolved.startsWith(prefix)) return forbidden();
  const QStringList inside = resolved == rootPath
                                 ? QStringList()
                                 : resolved.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (hiddenComponent(inside)) return notFound();  // a link inside the share that leads to a hidden entry

  const int fd = openBeneath(rootPath, inside);
  if (fd < 0) return notFound();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    ::close(fd);
    return notFound();
  }
  if (S_ISDIR(st.st_mode)) {
    if (!path.endsWith(QLatin1Char('/'))) {
      ::close(fd);
      // The page's relative links resolve only under an address ending in "/".
      QString location = QStringLiteral("/") + token;
      for (const QString& c : relative) location += QLatin1Char('/') + percentEncode(c, false);
      return connection->send(HTTPResponse::redirect(location + QLatin1Char('/')));
    }
    const QString shown = inside.isEmpty() ? QString() : QLatin1Char('/') + inside.join(QLatin1Char('/'));
    const QString page = listingPage(fd, resolved, rootPath, token, shown);
    ::close(fd);
    return connection->send(HTTPResponse::html(page));
  }
  noteDownload(token);
  const QString name = FileSystemService::lastComponent(resolved);
  const QByteArray head = headOf({"HTTP/1.1 200 OK", "Content-Type: " + mimeType(resolved).toUtf8(),
                                  "Content-Length: " + QByteArray::number(qint64(st.st_size)),
                                  "Connection: close", "Cache-Control: no-store",
                                  "Content-Disposition: attachment; filename*=UTF-8''" +
                                      percentEncode(NativePath::display(name), true).toUtf8()});
  connection->sendFile(fd, head, qint64(st.st_size));
}

}  // namespace navrillo
