/*
 * A lock file decides which process is the running copy, and a local socket carries a later
 * launch's arguments to it as one line of JSON. The process that gets the lock starts the server
 * and keeps both in its state; one that does not get it acts as a client, sends its message and
 * keeps neither. Messages are read from Qt signals, so the running copy takes them only while its
 * event loop runs.
 */
#include "framework/single_instance.hpp"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <fmt/format.h>

#include "common/json.hpp"

namespace velko {

namespace {

// Applies to each wait on its own: connecting, writing and the answer can together hold a launch
// for up to 15 seconds.
constexpr int kForwardTimeoutMs = 5000;

QString runtime_folder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder;
}

}  // namespace

// After acquire_or_forward, lock and server are either both set (the running copy) or both empty.
struct SingleInstance::State {
  std::string name;
  QString socket_name;
  std::unique_ptr<QLockFile> lock;
  std::unique_ptr<QLocalServer> server;
};

SingleInstance::SingleInstance(std::string name) : state_(std::make_unique<State>()) {
  state_->name = std::move(name);
  // The user id keeps users apart even in a shared temporary folder: name "app" and user 1000 give
  // "app-1000-instance".
  state_->socket_name = QString::fromStdString(fmt::format("{}-{}-instance", state_->name, ::getuid()));
}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::acquire_or_forward(const std::vector<std::string>& arguments, const std::string& working_folder,
                                        Handler handler) {
  QString lock_path = runtime_folder() + "/" + state_->socket_name + ".lock";
  state_->lock = std::make_unique<QLockFile>(lock_path);
  state_->lock->setStaleLockTime(0);  // stale only when its process is gone
  if (!state_->lock->tryLock(0)) {
    Record message = Record::object();
    message["arguments"] = arguments;
    message["workingFolder"] = working_folder;
    QByteArray bytes = QByteArray::fromStdString(to_compact(message) + "\n");
    QLocalSocket socket;
    socket.connectToServer(state_->socket_name);
    if (socket.waitForConnected(kForwardTimeoutMs)) {
      socket.write(bytes);
      socket.waitForBytesWritten(kForwardTimeoutMs);
      // The running copy answers once it has the whole message.
      socket.waitForReadyRead(kForwardTimeoutMs);
      socket.disconnectFromServer();
    }
    state_->lock.reset();
    return false;
  }

  // Done only with the lock held, so the name taken away is not one that a copy holding the lock
  // still serves.
  QLocalServer::removeServer(state_->socket_name);  // left by a copy that crashed
  state_->server = std::make_unique<QLocalServer>();
  state_->server->setSocketOptions(QLocalServer::UserAccessOption);
  state_->server->listen(state_->socket_name);
  QLocalServer* server = state_->server.get();
  QObject::connect(server, &QLocalServer::newConnection, server, [server, handler]() {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      // One buffer for each connection, shared by its readyRead calls, because a message may
      // arrive in pieces; it is complete once it ends in a line break.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, handler]() {
        buffer->append(socket->readAll());
        if (!buffer->endsWith('\n')) return;
        // Answered before parsing, so the waiting launch can end without depending on the handler
        // or on a well-formed message.
        socket->write("ok\n");
        socket->flush();
        auto message = parse_record(buffer->toStdString());
        buffer->clear();
        if (!message || !message->is_object()) return;
        std::vector<std::string> forwarded;
        std::string folder;
        try {
          forwarded = message->at("arguments").get<std::vector<std::string>>();
          folder = message->at("workingFolder").get<std::string>();
        } catch (const std::exception&) {
          return;
        }
        handler(std::move(forwarded), std::move(folder));
      });
    }
  });
  return true;
}

// The server closes before the lock goes: in the other order a new copy could already be listening
// under the same name when this one closes. A second call finds both pointers empty and does
// nothing, so the destructor may follow an explicit release.
void SingleInstance::release() {
  if (state_->server) {
    state_->server->close();
    state_->server.reset();
  }
  if (state_->lock) {
    state_->lock->unlock();
    state_->lock.reset();
  }
}

}  // namespace velko
