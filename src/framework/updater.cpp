/*
 * Runs a self-update in three steps that must follow in order: a check stores the feed's offer, a
 * download fetches that offer's package into memory, and an install writes it over the executable.
 * The steps share one State, where each later step looks for what the one before left and fails
 * with a message when it is absent. The network steps report through callbacks, which run before
 * the call returns if the step cannot start.
 */
#include "framework/updater.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace velko {

namespace {

// Limits the time without data moving, not the whole transfer, so a large package may take longer
// than 30 seconds while bytes keep arriving.
constexpr int kTimeoutMs = 30000;

QNetworkRequest request_for(const std::string& url) {
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setTransferTimeout(kTimeoutMs);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  return request;
}

std::string reply_error(QNetworkReply* reply) { return reply->errorString().toStdString(); }

}  // namespace

struct Updater::State {
  UpdaterConfig config;
  SemanticVersion current;
  std::filesystem::path executable;
  QNetworkAccessManager network;
  std::optional<UpdateOffer> offer;
  std::optional<std::string> package;
};

Updater::Updater(UpdaterConfig config, SemanticVersion current, std::filesystem::path executable)
    : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
  state_->current = std::move(current);
  state_->executable = std::move(executable);
}

Updater::~Updater() = default;

std::optional<UpdateOffer> Updater::offer() const { return state_->offer; }

void Updater::check(CheckDone done) {
  if (state_->config.endpoints.empty()) return done(std::unexpected(std::string("no update endpoint")));
  std::string url =
      fill_update_endpoint(state_->config.endpoints.front(), kUpdateTarget, kUpdateArch, state_->current.text());
  QNetworkReply* reply = state_->network.get(request_for(url));
  // The reply belongs to the network manager inside State and is also the connection's context, so
  // the callback goes away together with what this raw pointer refers to.
  State* state = state_.get();
  QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply, done = std::move(done)]() {
    reply->deleteLater();
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status such as 404 sets a reply error too. Only status 0, where no HTTP answer came, ends
    // here; read_update_answer judges the others.
    if (reply->error() != QNetworkReply::NoError && status == 0) return done(std::unexpected(reply_error(reply)));
    QByteArray body = reply->readAll();
    auto answer = read_update_answer(status, std::string_view(body.constData(), static_cast<std::size_t>(body.size())),
                                     state->current);
    if (answer) {
      // An answer without an update clears the offer as well, and the package goes because it was
      // verified against the previous offer. A failed check changes neither.
      state->offer = *answer;
      state->package.reset();
    }
    done(std::move(answer));
  });
}

void Updater::download(Progress progress, Done done) {
  if (!state_->offer) return done(std::unexpected(std::string("no update was offered")));
  QNetworkReply* reply = state_->network.get(request_for(state_->offer->url));
  State* state = state_.get();
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [progress](qint64 received, qint64 total) {
    // Qt reports -1 for an unknown size, which becomes an empty total.
    if (progress)
      progress(static_cast<std::uint64_t>(received),
               total > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total)) : std::nullopt);
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply, done = std::move(done)]() {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) return done(std::unexpected(reply_error(reply)));
    QByteArray body = reply->readAll();
    std::string package(body.constData(), static_cast<std::size_t>(body.size()));
    if (auto verified = verify_update_package(state->config.pubkey, package, state->offer->signature,
                                              state->offer->version, state->current);
        !verified)
      return done(std::unexpected(verified.error()));
    state->package = std::move(package);
    done({});
  });
}

std::expected<void, std::string> Updater::install() {
  if (!state_->offer || !state_->package) return std::unexpected(std::string("no update was downloaded"));
  if (auto verified = verify_update_package(state_->config.pubkey, *state_->package, state_->offer->signature,
                                            state_->offer->version, state_->current);
      !verified)
    return verified;
  if (state_->executable.empty()) return std::unexpected(std::string("the program's own path is unknown"));
  auto installed = install_executable(state_->executable, *state_->package);
  // After a success another install needs a new download; after a failure the package stays, so
  // the install can be tried again.
  if (installed) state_->package.reset();
  return installed;
}

}  // namespace velko
