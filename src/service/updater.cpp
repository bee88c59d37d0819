#include "service/updater.h"

#include "service/logger.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <boost/json/parse.hpp>

#include <stdexcept>

namespace qv {

namespace {

struct HttpAnswer {
  int status = 0;
  QByteArray body;
  QString contentType;
  std::optional<std::string> error; // a failure after the status arrived
};

// One GET of `url`, failed when it has no answer within `limit`.
Task<HttpAnswer> fetch(QNetworkAccessManager &network, const QUrl &url,
                       std::chrono::milliseconds limit) {
  Completer<HttpAnswer> done;
  QNetworkReply *reply = network.get(QNetworkRequest(url));
  auto timedOut = std::make_shared<bool>(false);
  auto *timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
    *timedOut = true;
    reply->abort();
  });
  timer->start(limit);
  QObject::connect(
      reply, &QNetworkReply::finished, reply, [reply, timedOut, done, limit]() mutable {
        reply->deleteLater();
        if (*timedOut) {
          done.fail(std::runtime_error("no answer from " + reply->url().toString().toStdString() +
                                       " within " + std::to_string(limit.count()) + " ms"));
          return;
        }
        auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
          done.fail(std::runtime_error(reply->errorString().toStdString()));
          return;
        }
        HttpAnswer answer{status.toInt(), reply->readAll(),
                          reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                          std::nullopt};
        if (reply->error() != QNetworkReply::NoError)
          answer.error = reply->errorString().toStdString();
        done.complete(std::move(answer));
      });
  QObject::connect(reply, &QObject::destroyed, [done]() mutable {
    done.fail(std::runtime_error("the version request was cancelled"));
  });
  co_return co_await done.task();
}

QByteArray charsetOf(const QString &contentType) {
  const auto parameters = contentType.split(u';');
  for (qsizetype i = 1; i < parameters.size(); ++i) {
    auto parameter = parameters[i].trimmed();
    auto equals = parameter.indexOf(u'=');
    if (equals < 0 || parameter.left(equals).trimmed().compare(u"charset", Qt::CaseInsensitive))
      continue;
    auto value = parameter.mid(equals + 1).trimmed();
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
      value = value.mid(1, value.size() - 2);
    return value.toLatin1();
  }
  return {};
}

} // namespace

QUrl manifestUrl(const std::string &vendorUrl) {
  return QUrl(QString::fromStdString(vendorUrl + "/version.json"));
}

QString decodeBody(const QByteArray &body, const QString &contentType) {
  auto charset = charsetOf(contentType);
  if (!charset.isEmpty()) {
    QStringDecoder decoder(charset.constData());
    if (decoder.isValid())
      return decoder.decode(body);
  }
  return QString::fromLatin1(body);
}

Task<std::optional<Version>> fromRemote(QNetworkAccessManager &network, QUrl url, Logger &logger,
                                        std::chrono::milliseconds limit) {
  logger.info("start fetch remote version");
  auto answer = co_await fetch(network, url, limit);
  logger.info("remote version response: " + std::to_string(answer.status));
  if (answer.status != 200)
    co_return std::nullopt;
  if (answer.error)
    throw std::runtime_error(*answer.error);
  auto text = decodeBody(answer.body, answer.contentType).toStdString();
  logger.info("remote version body: " + text);

  boost::system::error_code error;
  auto manifest = boost::json::parse(text, error);
  if (error)
    throw std::runtime_error("the version manifest is not JSON: " + error.message());
  const auto *latest = manifest.is_object() ? manifest.as_object().if_contains("latest") : nullptr;
  if (!latest || !latest->is_object())
    throw std::runtime_error("the version manifest has no \"latest\" object");
  co_return Version::fromJson(latest->as_object());
}

CheckVersion::Options CheckVersion::Options::from(const InstallationSettings &settings) {
  Options options;
  options.vendorUrl = settings.vendorUrl;
  return options;
}

CheckVersion::CheckVersion(std::optional<Version> version, Options options, QObject *parent)
    : QObject(parent), logger_(options.logger ? *options.logger : threadLogger()),
      options_(std::move(options)), version_(std::move(version)),
      network_(new QNetworkAccessManager(this)) {
  if (!options_.openUrl)
    options_.openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
  autoCheck_.setSingleShot(true);
  connect(&autoCheck_, &QTimer::timeout, this, [this] { checkUpdate(); });
  autoCheck_.start(options_.autoCheckDelay);
}

// A check still waiting for its answer finds the component gone and stops.
CheckVersion::~CheckVersion() {
  alive_.reset();
}

void CheckVersion::setVersion(std::optional<Version> version) {
  version_ = std::move(version);
  emit changed();
}

CheckVersion::Display CheckVersion::display() const {
  if (!version_)
    return {QStringLiteral("-"), Tone::grey, false, Action::none};
  if (checking_)
    return {QStringLiteral("Checking"), Tone::grey, false, Action::none};
  if (newVersionAvailable_)
    return {QStringLiteral("New version available"), Tone::red, true, Action::updateVersion};
  return {QStringLiteral("Check for updates"), Tone::grey, true, Action::checkUpdate};
}

void CheckVersion::activate() {
  switch (display().action) {
  case Action::none: break;
  case Action::checkUpdate: checkUpdate(); break;
  case Action::updateVersion: updateVersion(); break;
  }
}

Task<void> CheckVersion::checkUpdate() {
  if (!version_ || checking_)
    co_return;
  setChecking(true);
  std::weak_ptr<bool> alive = alive_;
  Logger &logger = logger_;
  Version local = *version_;
  std::optional<std::string> failure;
  try {
    auto remote = co_await fromRemote(*network_, manifestUrl(options_.vendorUrl), logger,
                                      options_.requestLimit);
    if (alive.expired())
      co_return;
    if (remote) {
      logger.info("local version: " + local.toString() + ", remote version: " + remote->toString());
      setNewVersionAvailable(remote->compareTo(local) > 0);
    }
  } catch (const std::exception &e) {
    failure = e.what();
  }
  if (alive.expired())
    co_return;
  if (failure)
    logger.error("failed to check update: " + *failure);
  setChecking(false);
}

void CheckVersion::updateVersion() {
  showToast();
  options_.openUrl(QUrl(QString::fromStdString(options_.vendorUrl + "/docs/app")));
}

void CheckVersion::showToast() {
  InstallationSettings settings;
  settings.vendorUrl = options_.vendorUrl;
  emit toastRequested(QStringLiteral("If the browser does not open automatically, please visit ") +
                      QString::fromStdString(settings.vendorHost()) +
                      QStringLiteral(" to download the new client"));
}

void CheckVersion::setChecking(bool checking) {
  checking_ = checking;
  emit changed();
}

void CheckVersion::setNewVersionAvailable(bool available) {
  newVersionAvailable_ = available;
  emit changed();
}

} // namespace qv
