// The client of Google's OAuth token endpoint and the Drive API v3: a fresh access token for every
// operation (no token cache), folders found or created by name, and files uploaded with Drive's
// resumable protocol in 8 MiB chunks. The browser sign-in that yields the refresh token is
// `authorize` (google_signin.cpp).
//
// Like the S3 client, every operation blocks the calling thread while it spins that thread's own
// event loop: call it from a worker task. `progress` and `isCancelled` run on that thread.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <expected>
#include <functional>
#include <optional>

namespace navrillo {

// Where the client talks to; the defaults are Google's services. Tests point them at loopback
// stand-ins and add their throwaway CA; certificate checks are never switched off.
struct GoogleEndpoints {
  QUrl oauth{QStringLiteral("https://oauth2.googleapis.com")};        // "/token"
  QUrl authorization{QStringLiteral("https://accounts.google.com")};  // "/o/oauth2/v2/auth"
  QUrl drive{QStringLiteral("https://www.googleapis.com")};           // "/drive/v3/...", "/upload/..."
  QString scope = QStringLiteral("https://www.googleapis.com/auth/drive.file");
  int timeoutMs = 60000;  // every request
  QList<QSslCertificate> extraCaCertificates;
};

class GoogleDriveClient {
 public:
  struct Configuration {
    QString clientId;
    QString clientSecret;
    std::optional<QString> refreshToken;
  };

  class Failure {
   public:
    // platform: the network layer's, the file system's or the listener's own error, as its sentence.
    enum class Case { authorizationFailed, http, notConfigured, cancelled, platform };
    static Failure authorizationFailed(QString message) {
      return {Case::authorizationFailed, 0, std::move(message)};
    }
    static Failure http(int status, QString body) { return {Case::http, status, std::move(body)}; }
    static Failure notConfigured() { return {Case::notConfigured, 0, {}}; }
    static Failure cancelled() { return {Case::cancelled, 0, {}}; }
    static Failure platform(QString text) { return {Case::platform, 0, std::move(text)}; }

    Case kind() const { return kind_; }
    int status() const { return status_; }
    // authorizationFailed: the message; http: the whole body; platform: the sentence.
    const QString& text() const { return text_; }
    bool isCancelled() const { return kind_ == Case::cancelled; }
    QString localizedDescription() const;
    bool operator==(const Failure&) const = default;

   private:
    Failure(Case k, int s, QString t) : kind_(k), status_(s), text_(std::move(t)) {}
    Case kind_;
    int status_;
    QString text_;
  };

  template <class T>
  using Result = std::expected<T, Failure>;
  using Progress = std::function<void(qint64 sent, qint64 total)>;
  using IsCancelled = std::function<bool()>;
  // Opens the authorisation page in the user's browser; its outcome is not awaited.
  using OpenUrl = std::function<void(const QUrl&)>;

  static constexpr qint64 kChunkSize = 8LL * 1024 * 1024;
  static inline const QString kFolderType = QStringLiteral("application/vnd.google-apps.folder");

  explicit GoogleDriveClient(Configuration configuration, GoogleEndpoints endpoints = {})
      : configuration_(std::move(configuration)), endpoints_(std::move(endpoints)) {}
  const Configuration& configuration() const { return configuration_; }

  Result<QString> accessToken() const;
  // The id of a non-trashed folder of that name (under `parent` when given), created when none.
  Result<QString> folderId(const QString& named, const std::optional<QString>& parent) const;
  Result<void> upload(const QString& fileAt, const QString& name,
                      const std::optional<QString>& parentFolderId, const Progress& progress,
                      const IsCancelled& isCancelled) const;
  Result<std::optional<QString>> userEmail() const;
  Result<void> testConnection() const;

  // Signs the user in through the browser and a one-shot listener on 127.0.0.1, and returns the
  // refresh token. Blocks the calling thread for at most `waitSeconds` for the redirect.
  static Result<QString> authorize(const QString& clientId, const QString& clientSecret,
                                   const OpenUrl& openUrl, const GoogleEndpoints& endpoints = {},
                                   double waitSeconds = 300);

  // A name as a Drive query literal's inside: backslash first, then single quotes.
  static QString queryEscaped(const QString& name);
  // Letters, marks and digits (in the Unicode sense) stay; every other character goes as the
  // percent-escaped bytes of its UTF-8 form; pairs joined with "&" in the given order.
  static QByteArray formEncoded(const QList<QPair<QString, QString>>& pairs);
  // POSTs a form to the token endpoint (refresh and code exchange alike) and gives the answer's
  // body, read through DriveReplies. A status outside 200-299 is `http`.
  static Result<QByteArray> postTokenForm(const GoogleEndpoints& endpoints,
                                          const QList<QPair<QString, QString>>& form);

 private:
  Configuration configuration_;
  GoogleEndpoints endpoints_;
};

}  // namespace navrillo
