#pragma once
// A loopback stand-in for the update feed and its package downloads: a tiny
// HTTP/1.1 server on 127.0.0.1 that answers each path from a table and keeps
// the paths it was asked for. It runs on the calling thread's event loop.

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velko::testing_support {

class UpdateFeedFake {
 public:
  struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
  };

  UpdateFeedFake() {
    server_ = std::make_unique<QTcpServer>();
    server_->listen(QHostAddress::LocalHost, 0);
    QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this]() {
      while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
          buffer->append(socket->readAll());
          if (!buffer->contains("\r\n\r\n")) return;
          QList<QByteArray> request_line = buffer->left(buffer->indexOf("\r\n")).split(' ');
          std::string path = request_line.size() >= 2 ? request_line[1].toStdString() : std::string();
          requests.push_back(path);
          auto it = routes.find(path);
          Answer answer = it != routes.end() ? it->second : Answer{404, "text/plain", "no such path"};
          std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                             " X\r\nContent-Type: " + answer.content_type + "\r\nConnection: close\r\n";
          if (answer.status != 204) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
          head += "\r\n";
          socket->write(head.data(), static_cast<qint64>(head.size()));
          if (answer.status != 204) socket->write(answer.body.data(), static_cast<qint64>(answer.body.size()));
          socket->disconnectFromHost();
        });
      }
    });
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->serverPort()); }

  std::map<std::string, Answer> routes;  // by request path
  std::vector<std::string> requests;

 private:
  std::unique_ptr<QTcpServer> server_;
};

}  // namespace velko::testing_support
